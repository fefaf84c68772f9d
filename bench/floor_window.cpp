// The start-up floor: a bare Qt Widgets window of the login window's size
// (8955 x 1440 twips, 597 x 96 pixels) with one label, one line edit and one
// button, nothing else. client_probe starts it and pochta the same way, so
// the difference between them is what the client adds to Qt's own cost.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.setFixedSize(597, 96);
    QLabel label(QStringLiteral("Nick:"), &window);
    label.setGeometry(8, 8, 153, 17);
    QLineEdit edit(&window);
    edit.setGeometry(168, 8, 305, 19);
    QPushButton button(QStringLiteral("Log in"), &window);
    button.setGeometry(328, 64, 145, 25);
    window.show();
    return QApplication::exec();
}
