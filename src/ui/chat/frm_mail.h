// frmMail, the chat window: the program's main window once the user has
// logged in. Its load connects the chat link; once connected it announces
// the user ("LUS"). Timer2 polls the chat lines ("SCH") and sets the clock
// every 5 s, Timer3 polls the active users ("AUS") every 7 s, both from load
// on. Typed lines go out as "RCH". Replies are dispatched by code in the
// order "IUS", "AUS", "SCH"; "SCH" rebuilds the coloured transcript. An
// error on the chat link shows "Потеряно соединение с сервером" (or, when
// its TLS attempt failed, what failed) and ends the program at once. The
// link connects with the transport the login window read from Mail.ini.
//
// TCP may deliver a long reply in several arrivals. Every arrival goes to a
// reply assembler (link/reply_assembler.h), which joins the pieces of one
// reply and decides when each is handled: a reply that arrives whole (a
// reply code first, "~" last; a reply the server pushes unasked, too) is
// handled at once; one that ends inside a field, and every later piece, is
// held for a quiet time of kReplyQuietMs (tmrReplyQuiet, restarted by each
// piece) so that a reply in quick pieces is handled once, whole; a piece
// that comes later still joins, and the joined reply is handled again (a
// refill). A held reply that a new one replaces is handled first.
//
// A send on the chat link that fails is skipped; the send action then keeps
// the typed line in its box. Before the link is up (a timer tick before the
// Connect event) that is all. Once the link has been up, a refused send
// means the server has closed it (an orderly close raises no event): that
// is reported as the link failure, from the event loop, and the caller is
// told so that it adds no message of its own.
//
// The active-user list, the profile requests and the help menu belong to
// the profile code: their handlers are declared here and defined and
// connected in frm_mail_users.cpp.
// GUI thread only; loaded and unloaded through the program object.
#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/link.h"
#include "link/reply_assembler.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/richtext/rich_text_box.h"

namespace pochta {

class TranscriptView;

class frmMail : public Form {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 6825;   // twips, below the menu bar
    static constexpr int kClientHeight = 7410;  // twips
    static constexpr int kChatPollMs = 5000;
    static constexpr int kUserPollMs = 7000;
    static constexpr int kReplyQuietMs = 50;

    explicit frmMail(Program& program);
    ~frmMail() override;

    // Controls, named as in the window's control table.
    QMenuBar* menuBar;
    QAction* Help;  // "Помощь", on the menu bar
    QMenu* mAUser;  // "Активные пользователи": pop-up menu of lstAUsers only
    QAction* mDisconnect;
    QAction* mSendMessage;
    QWidget* clientArea;  // the area below the menu bar; the controls' parent
    QLabel* Label3;
    QLabel* Label4;
    RichTextBox* rtxtChat;
    QListWidget* lstAUsers;
    QLineEdit* txtSendChat;
    CaptionButton* cmdSendChat;
    CaptionButton* cmdInfNick;
    CaptionButton* cmdEditInf;
    QLabel* lblTime;
    QTimer* Timer2;
    QTimer* Timer3;
    QTimer* tmrReplyQuiet;            // single shot: the quiet time before a reply is handled
    std::unique_ptr<Link> tcpClient;  // the chat link

    // Handlers.
    void Form_Load() override;
    void tcpClient_Connect();
    void Timer2_Timer();
    void Timer3_Timer();
    void cmdSendChat_Click();
    void txtSendChat_KeyPress(int keyAscii);
    void tcpClient_DataArrival(std::int32_t bytesTotal);
    void tmrReplyQuiet_Timer();  // handles the held reply
    void tcpClient_Error(std::int32_t number, const std::u16string& description);
    void Form_QueryUnload() override;

    // What became of a request handed to sendUnguarded.
    enum class SendResult {
        Sent,
        Skipped,   // the link was never up: nothing else happens
        LinkLost,  // the server closed a link that was up: the lost link is
                   // being reported, and the program ends after that message
    };
    // Sends on the chat link; a failed send is skipped. Also used by the
    // user info window for "EUS".
    SendResult sendUnguarded(std::u16string_view request);

    // --- profile code: defined and connected in frm_mail_users.cpp ------
    void lstAUsers_DblClick();
    void lstAUsers_MouseDown(Qt::MouseButton button);
    void cmdInfNick_Click();
    void cmdEditInf_Click();
    void Help_Click();
    void activeUserReply(std::u16string_view reply);  // "AUS"
    void profileReply(std::u16string_view reply);     // "IUS"

  protected:
    void releaseResources() override;

  private:
    void connectProfileControls();  // frm_mail_users.cpp
    void sendAction();
    void dispatchReply(std::u16string_view reply);
    void rebuildTranscript(std::u16string_view reply);

    // Posts tcpClient_Error for a failure found inside a call.
    void postLinkError(const LinkError& error);

    ReplyAssembler replies_;
    // Writes the "SCH" replies into rtxtChat.
    std::unique_ptr<TranscriptView> transcript_;
    bool linkWasUp_ = false;  // the Connect event has come
    bool failing_ = false;    // the link failure is being reported
};

}  // namespace pochta
