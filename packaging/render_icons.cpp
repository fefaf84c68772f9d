// pochta_render_icons: writes the desktop icons of the pochta package from
// the client's own artwork (the login window's two speech balloons), so that
// the menu shows the picture the program shows. 16 and 32 pixels come as
// drawn; the larger sizes are the 32-pixel picture scaled up by whole
// factors without smoothing, which keeps the pixel art sharp.
//   pochta_render_icons OUTDIR   -> OUTDIR/pochta-<size>.png
// Run by the `icons` build target; the PNGs are kept in packaging/icons/.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "ui/artwork.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pochta_render_icons OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QPixmap small = pochta::artwork::loginIcon().pixmap(16, 16);
    const QPixmap picture = pochta::artwork::loginPicture();
    bool ok = small.save(out.filePath(QStringLiteral("pochta-16.png"))) &&
              picture.save(out.filePath(QStringLiteral("pochta-32.png")));
    for (int size : {64, 128, 256}) {
        ok = ok && picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .save(out.filePath(QStringLiteral("pochta-%1.png").arg(size)));
    }
    if (!ok) {
        std::fprintf(stderr, "pochta_render_icons: cannot write to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
