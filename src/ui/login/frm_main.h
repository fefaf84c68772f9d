// frm_Main, the login window: the first window of the program. Its load sets
// the own colour to (1, 1, 1), reads the server host from Mail.ini and
// connects the login link; the login action sends "LOG"; the reply handling
// shows "MSG" replies and, on a "LOG" reply whose first field is "True",
// takes over the stored colour, closes the login link and hands over to the
// chat window, which is shown before this window is unloaded.
// Each arrival on the login link is handled as one reply: "LOG" and "MSG"
// replies are a few dozen bytes and come in one piece, and pieces are not
// joined here (as the chat window does), because handling a reply again
// would show a second box or hand over twice.
// Over TLS (Mail.ini's items after the host) the load hands the transport to
// the login link and keeps it in the program object for the chat link; a
// tls item the file gets wrong is the load's failure, with its own message.
// A failed TLS attempt is shown, like any failed connection, only when a
// send fails: the Error event just keeps what failed, and the send's message
// box says that instead of the general one.
// The sign-up layout (cmdReg, the profile boxes, the colour button Command1)
// is the sign-up code's part: its handlers are declared here and connected
// there.
// GUI thread only; loaded and unloaded through the program object.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/link.h"
#include "state/login_reply.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/richtext/rich_text_box.h"

namespace pochta {

class frm_Main : public Form {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 8955;   // twips
    static constexpr int kClientHeight = 1440;  // twips, at start
    // Label1's caption in the login layout (the sign-up layout asks for the nick).
    static const QString kLoginCaption;

    explicit frm_Main(Program& program);
    ~frm_Main() override;

    // Controls, named as in the window's control table.
    QLabel* Label1;
    QLineEdit* txtNicName;
    QLabel* Label2;
    QLineEdit* txtPassword;
    CaptionButton* cmdReg;
    CaptionButton* cmdExit;
    CaptionButton* cmdGo;
    QLabel* Label3;
    QLineEdit* txtName;
    QLabel* Label4;
    QLineEdit* txtAge;
    QLabel* Label5;
    QLineEdit* txtEMail;
    QLabel* Label6;
    QLineEdit* txtWWWPage;
    QLabel* Label7;
    QLineEdit* txtHomeAdress;
    QLabel* Label8;
    RichTextBox* rtxtPrimer;
    CaptionButton* Command1;
    QLabel* Image1;
    std::unique_ptr<Link> tcpClient;  // the login link

    // The window's values.
    std::u16string Password;
    LogFieldSlots LogFields;  // slots 0 to 10; 0 is never written

    // Handlers.
    void Form_Load() override;
    void cmdGo_Click();
    void txtPassword_KeyPress(int keyAscii);
    void tcpClient_DataArrival(std::int32_t bytesTotal);
    // Shows nothing: keeps what a failed TLS attempt says for the next send.
    void tcpClient_Error(std::int32_t number, const std::u16string& description);
    void cmdExit_Click();

    // --- sign-up code: defined and connected in frm_main_signup.cpp -----
    void cmdReg_Click();    // the sign-up toggle
    void Command1_Click();  // opens the colour picker

  protected:
    void releaseResources() override;

  private:
    void loginAction();
    void handOver();
    // The load's failure message: no server host, or the link refused it.
    void reportLoadFailure();
    // The load's message for a tls item that Mail.ini gets wrong.
    void reportBadTlsItem(const std::u16string& item);
    // The login action's failure message; also a failed "REG" send's. After
    // a failed TLS attempt, what failed instead.
    void reportSendFailure();

    // Sign-up code (frm_main_signup.cpp).
    void connectSignUp();
    void enterSignUp();
    void leaveSignUp();
    // The sign-up rows (Label3 to Label7 and their boxes), listed only here.
    void profileRowsVisible(bool visible);
    void setButtonsTop(int topTwips);

    QString tlsFailure_;  // what the login link's failed TLS attempt said, if it failed so
};

}  // namespace pochta
