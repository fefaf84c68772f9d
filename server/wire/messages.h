// The texts the server answers on the login link with "MSG". Russian, like
// the client. The login failure text never says which of nick and password
// was wrong.
#pragma once

#include <string_view>

namespace pochta::server::msg {

inline constexpr std::u16string_view kSignedUp =
    u"Регистрация прошла успешно. Теперь войдите в систему.";
inline constexpr std::u16string_view kNickTaken = u"Этот ник уже занят. Выберите другой.";
inline constexpr std::u16string_view kEmptyNickOrPassword = u"Ник и пароль не могут быть пустыми.";
inline constexpr std::u16string_view kNickTooLong = u"Ник не может быть длиннее 32 символов.";
inline constexpr std::u16string_view kBadNick =
    u"Ник может состоять только из русских и латинских букв, цифр и знаков «_», «-» и «.»; "
    u"пробел допустим только между словами, по одному.";
inline constexpr std::u16string_view kNickLooksTaken =
    u"Этот ник слишком похож на уже занятый (например, русская буква вместо такой же "
    u"латинской). Выберите другой.";
inline constexpr std::u16string_view kBadColour =
    u"Неверный цвет: каждая составляющая должна быть числом от 0 до 255.";
inline constexpr std::u16string_view kTooManySignUps =
    u"Слишком много регистраций с вашего адреса. Попробуйте позже.";
inline constexpr std::u16string_view kTooManySignUpsInAll =
    u"Сейчас слишком много регистраций. Попробуйте через минуту.";
inline constexpr std::u16string_view kServerBusy =
    u"Сервер занят. Попробуйте ещё раз через несколько секунд.";
inline constexpr std::u16string_view kLoginFailed = u"Неверный ник или пароль.";
// An operator banned the nick (pochtactl ban); said only after the right
// password, so a ban tells a stranger nothing.
inline constexpr std::u16string_view kBlocked = u"Этот ник заблокирован администратором сервера.";
inline constexpr std::u16string_view kServerError = u"Ошибка на сервере. Попробуйте позже.";
// A plain "LOG" or "REG" where the server takes only TLS (--require-tls):
// what to write in Mail.ini, whose items after the host the client reads.
inline constexpr std::u16string_view kTlsRequired =
    u"Сервер принимает только зашифрованные соединения. Чтобы включить шифрование, допишите "
    u"в файл Mail.ini после адреса сервера через запятую: tls (или tls=sha256:отпечаток, "
    u"если администратор сервера дал вам отпечаток сертификата).";

}  // namespace pochta::server::msg
