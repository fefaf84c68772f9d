/*
 * Builds the chat window and runs its traffic on the chat link. The constructor places the
 * controls in twips below a measured menu bar, creates three timers, and routes every signal and
 * link event through handle together with the handler's name. Form_Load starts the polling timers
 * and connects. Every request leaves through sendUnguarded, which turns a refused send on a link
 * that has been up into a queued tcpClient_Error. Arrivals pass through replies_ to dispatchReply;
 * tcpClient_Error reports only once and ends the program, and releaseResources stops the timers
 * and closes the link.
 */
#include "ui/chat/frm_mail.h"

#include <QMetaObject>
#include <optional>

#include "protocol/message.h"
#include "ui/artwork.h"
#include "ui/chat/transcript/transcript.h"
#include "ui/chat/transcript_view.h"
#include "ui/fonts.h"
#include "ui/program.h"
#include "ui/texts.h"
#include "ui/twips.h"

namespace pochta {

namespace {

// Shown by tcpClient_Error whenever texts::tlsFailure returns empty.
const char* const kLinkLost = "Потеряно соединение с сервером";

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

void setCyan(QWidget& widget) {
    controls::setColour(widget, QPalette::Base, 128, 255, 255);
}

}  // namespace

frmMail::frmMail(Program& program)
    : Form(program),
      tcpClient(program.links().createLink()),
      replies_({code::IUS, code::AUS, code::SCH}) {
    setObjectName("frmMail");
    setWindowTitle(text("Почта"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowIcon(artwork::mailIcon());
    setStartCentred();

    menuBar = new QMenuBar(this);
    menuBar->setObjectName("menuBar");
    // Keeps the bar inside the window, so the geometry set below, which places it at the top,
    // holds.
    menuBar->setNativeMenuBar(false);
    Help = menuBar->addAction(text("Помощь"));
    Help->setObjectName("Help");
    // Never on the menu bar: only the pop-up menu of lstAUsers.
    mAUser = new QMenu(text("Активные пользователи"), this);
    mAUser->setObjectName("mAUser");
    mDisconnect = mAUser->addAction(text("Отключить сеанс"));
    mDisconnect->setObjectName("mDisconnect");
    mSendMessage = mAUser->addAction(text("Послать сообщение"));
    mSendMessage->setObjectName("mSendMessage");

    // Measured first: the client area starts under the bar, and the fixed window height adds both.
    // If the bar is 21 pixels high, the window height is 21 plus the pixels of 7410 twips.
    const int menuHeight = menuBar->sizeHint().height();
    clientArea = new QWidget(this);
    clientArea->setObjectName("clientArea");
    clientArea->setGeometry(0, menuHeight, twips::toPixels(kClientWidth),
                            twips::toPixels(kClientHeight));
    controls::setColour(*clientArea, QPalette::Window, 0, 64, 0);
    clientArea->setAutoFillBackground(true);
    // Sized after the client area so that its width matches.
    menuBar->setGeometry(0, 0, clientArea->width(), menuHeight);
    setFixedSize(clientArea->width(), menuHeight + clientArea->height());

    using namespace controls;
    QWidget& area = *clientArea;
    Label3 = label(area, "Label3", text("ЧАТ!"), 240, 0, 2175, 255);
    setColour(*Label3, QPalette::WindowText, 255, 192, 128);
    Label4 = label(area, "Label4", text("Сейчас в чате:"), 4920, 0, 1215, 255);
    setColour(*Label4, QPalette::WindowText, 255, 128, 0);

    rtxtChat = new RichTextBox(&area);
    rtxtChat->setObjectName("rtxtChat");
    twips::place(*rtxtChat, 120, 240, 4695, 6015);
    setCyan(*rtxtChat);
    rtxtChat->setBoxFont(fonts::msSansSerif(8.25, true));
    rtxtChat->setInitialRichText(text("ЧАТ!\r\n"), fonts::msSansSerif(8.5, true));
    // Built on rtxtChat, so the box must already exist.
    transcript_ = std::make_unique<TranscriptView>(*rtxtChat);

    lstAUsers = new QListWidget(&area);
    lstAUsers->setObjectName("lstAUsers");
    twips::place(*lstAUsers, 4920, 240, 1815, 5910);
    lstAUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting stays off so entries keep the server's order; activeUserReply compares the list row
    // by row against the reply.
    lstAUsers->setSortingEnabled(false);
    lstAUsers->setFont(fonts::msSansSerif(8.25, true));
    setCyan(*lstAUsers);

    txtSendChat = textBox(area, "txtSendChat", 120, 6360, 5895, 375);
    removeLengthLimit(*txtSendChat);
    setCyan(*txtSendChat);
    setColour(*txtSendChat, QPalette::Text, 0, 0, 192);

    cmdSendChat = button(area, "cmdSendChat", QString(), 6120, 6360, 615, 375);
    cmdSendChat->setIcon(artwork::sendArrow());
    cmdInfNick = button(area, "cmdInfNick", text("Показать информацию о пользователе"), 120, 6840,
                        2055, 495);
    cmdEditInf =
        button(area, "cmdEditInf", text("Изменить информацию о себе"), 2280, 6840, 2055, 495);
    lblTime = label(area, "lblTime", QString(), 4680, 6840, 2055, 495);
    setColour(*lblTime, QPalette::WindowText, 255, 255, 128);

    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(kChatPollMs);
    Timer3 = new QTimer(this);
    Timer3->setObjectName("Timer3");
    Timer3->setInterval(kUserPollMs);
    tmrReplyQuiet = new QTimer(this);
    tmrReplyQuiet->setObjectName("tmrReplyQuiet");
    tmrReplyQuiet->setSingleShot(true);
    // Single shot, so it fires once after the last restart; tcpClient_DataArrival restarts it for
    // each held piece.
    tmrReplyQuiet->setInterval(kReplyQuietMs);

    // Focus order; labels take no focus. The caret starts in the send box.
    QWidget* order[] = {txtSendChat, cmdSendChat, lstAUsers, rtxtChat, cmdInfNick, cmdEditInf};
    // Pairs each control with the next one: six controls give five setTabOrder calls.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    rtxtChat->setFocusPolicy(Qt::StrongFocus);
    // Tab moves focus on instead of inserting a tab character into the chat text.
    rtxtChat->setTabChangesFocus(true);
    txtSendChat->setFocus();

    connect(Timer2, &QTimer::timeout, this,
            [this] { handle("Timer2_Timer", [this] { Timer2_Timer(); }); });
    connect(Timer3, &QTimer::timeout, this,
            [this] { handle("Timer3_Timer", [this] { Timer3_Timer(); }); });
    connect(tmrReplyQuiet, &QTimer::timeout, this,
            [this] { handle("tmrReplyQuiet_Timer", [this] { tmrReplyQuiet_Timer(); }); });
    connect(cmdSendChat, &QPushButton::clicked, this,
            [this] { handle("cmdSendChat_Click", [this] { cmdSendChat_Click(); }); });
    controls::onKeyPress(*txtSendChat, [this](int keyAscii) {
        handle("txtSendChat_KeyPress", [this, keyAscii] { txtSendChat_KeyPress(keyAscii); });
    });
    connectProfileControls();  // lstAUsers, cmdInfNick, cmdEditInf and Help

    LinkEvents events;
    events.Connect = [this] { handle("tcpClient_Connect", [this] { tcpClient_Connect(); }); };
    events.DataArrival = [this](std::int32_t bytesTotal) {
        handle("tcpClient_DataArrival", [this, bytesTotal] { tcpClient_DataArrival(bytesTotal); });
    };
    events.Error = [this](std::int32_t number, const std::u16string& description) {
        handle("tcpClient_Error", [&] { tcpClient_Error(number, description); });
    };
    // Set last, once every control and timer the handlers use exists.
    tcpClient->setEvents(std::move(events));
}

frmMail::~frmMail() = default;

void frmMail::Form_Load() {
    rtxtChat->extraCall();
    // The timers run before the Connect event, so early ticks hit sendUnguarded while linkWasUp_
    // is false and are skipped.
    Timer2->start();
    Timer3->start();
    try {
        tcpClient->setRemoteHost(program().state().ServerHost);
        tcpClient->setRemotePort(kServerPort);
        tcpClient->setTransport(program().serverTransport());
        // Any of these calls may throw LinkError, which is then reported asynchronously like any
        // other link failure.
        tcpClient->Connect();
    } catch (const LinkError& error) {
        // The link refused the host at once.
        postLinkError(error);
    }
}

void frmMail::postLinkError(const LinkError& error) {
    // Reported the way the link reports every other failure: as an Error
    // event from the event loop, never inside the call that failed.
    const std::u16string description = QString::fromUtf8(error.what()).toStdU16String();
    // The queued call runs tcpClient_Error after the current handler has returned; it passes 0 as
    // the number.
    QMetaObject::invokeMethod(
        this,
        [this, description] {
            handle("tcpClient_Error", [&] { tcpClient_Error(0, description); });
        },
        Qt::QueuedConnection);
}

frmMail::SendResult frmMail::sendUnguarded(std::u16string_view request) {
    try {
        tcpClient->SendData(request);
        return SendResult::Sent;
    } catch (const LinkError& error) {
        // A refusal before the Connect event is dropped silently.
        if (!linkWasUp_)
            return SendResult::Skipped;
        // The server closed a link that was up: the link is lost.
        postLinkError(error);
        return SendResult::LinkLost;
    }
}

void frmMail::tcpClient_Connect() {
    // Set before the "LUS" send, so a refusal of that first send already counts as a lost link.
    linkWasUp_ = true;
    sendUnguarded(composeMessage(code::LUS, {program().state().NicName}));
}

void frmMail::Timer2_Timer() {
    // The clock label is updated on every tick, whether or not the send went out.
    sendUnguarded(composeMessage(code::SCH, {u""}));
    lblTime->setText(program().timeOfDay().now());
}

void frmMail::Timer3_Timer() {
    sendUnguarded(composeMessage(code::AUS, {u""}));
}

void frmMail::cmdSendChat_Click() {
    sendAction();
}

void frmMail::txtSendChat_KeyPress(int keyAscii) {
    // 13 is the carriage return that Enter produces; every other key is ignored here.
    if (keyAscii == 13)
        sendAction();
}

void frmMail::sendAction() {
    const std::u16string line = txtSendChat->text().toStdU16String();
    // Only Sent clears the box; on Skipped or LinkLost the typed line stays.
    if (sendUnguarded(composeMessage(code::RCH, {program().state().NicName, line})) ==
        SendResult::Sent) {
        txtSendChat->setText(QString());
    }
}

void frmMail::tcpClient_DataArrival(std::int32_t) {
    const std::u16string arrival = tcpClient->GetData();
    const ReplyAssembler::Fed fed = replies_.feed(arrival, ReplyAssembler::Clock::now());
    // Each held piece restarts the quiet time; an ignored one does not, so
    // pieces past the size cap cannot put the handling off for ever. What
    // is handed out now leaves nothing held unless this arrival holds.
    if (fed.hold)
        tmrReplyQuiet->start();
    else if (!fed.now.empty())
        tmrReplyQuiet->stop();
    // Replies that are complete now are dispatched in the order the assembler returned them.
    for (const std::u16string& reply : fed.now)
        dispatchReply(reply);
}

void frmMail::tmrReplyQuiet_Timer() {
    tmrReplyQuiet->stop();
    // take yields the held reply if there is one; if nothing is held, the tick does nothing.
    if (const std::optional<std::u16string> reply = replies_.take())
        dispatchReply(*reply);
}

void frmMail::dispatchReply(std::u16string_view reply) {
    // The first matching code wins; a reply that matches none of the three is ignored.
    if (hasCode(reply, code::IUS)) {
        profileReply(reply);
    } else if (hasCode(reply, code::AUS)) {
        activeUserReply(reply);
    } else if (hasCode(reply, code::SCH)) {
        rebuildTranscript(reply);
    }
}

void frmMail::rebuildTranscript(std::u16string_view reply) {
    // computeTranscript updates ChatLines and the colour slots in the program state before the
    // view writes the result into rtxtChat.
    transcript_->show(computeTranscript(reply, program().state()));
}

void frmMail::tcpClient_Error(std::int32_t number, const std::u16string& description) {
    // failing_ is never reset, so a second error, such as a queued one arriving after the link's
    // own, shows no second message.
    if (failing_)
        return;
    failing_ = true;
    // A failed TLS attempt says what failed; every other failure is the lost link.
    const QString tlsFailure = texts::tlsFailure(number, description);
    program().messageBoxes().show(tlsFailure.isEmpty() ? text(kLinkLost) : tlsFailure, QString(),
                                  MsgIcon::None);
    // The program ends right after the message box.
    program().endNow();
}

void frmMail::Form_QueryUnload() {
    rtxtChat->extraCall();
    program().unload<frmMail>();
}

void frmMail::releaseResources() {
    // The timers stop before the link closes, so no tick sends on a closed link.
    Timer2->stop();
    Timer3->stop();
    tmrReplyQuiet->stop();
    tcpClient->Close();
}

}  // namespace pochta
