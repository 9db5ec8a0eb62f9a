/*
 * Turns a failed start-up into words for two kinds of reader. One function joins a message and its
 * cause into a single line, the other builds a dialog that puts Russian advice for the failed step
 * above the message. Both only build strings and keep no state, so showing or writing them is left
 * to the caller.
 */
#include "main/startup_failure.hpp"

#include "identity.hpp"

namespace malvek {
namespace {

std::string_view sentence_for(StartupStep step) {
    switch (step) {
        case StartupStep::data_dir:
            return "Не удалось подготовить папку данных МАЛВЕК. Проверьте, что на диске есть свободное место и "
                   "права на запись, и запустите приложение снова.";
        case StartupStep::launch:
            return "Не удалось запустить сервер МАЛВЕК. Переустановите приложение.";
        case StartupStep::readiness:
            // The 30 seconds are plain text here, not computed, so a change to the waiting time
            // has to be repeated in this sentence.
            return "Сервер МАЛВЕК не ответил за 30 секунд. Запустите приложение снова; если ошибка повторится, "
                   "пришлите разработчикам журнал из папки данных (logs/malvek.log).";
        case StartupStep::foreign_listener:
            return "Порт, который назвал сервер МАЛВЕК, занят другой программой. Закройте программы, которые "
                   "могли его занять, и запустите приложение снова.";
        case StartupStep::server_exited:
            return "Сервер МАЛВЕК завершился при запуске. Запустите приложение снова; если ошибка повторится, "
                   "переустановите приложение или пришлите разработчикам журнал из папки данных "
                   "(logs/malvek.log).";
        case StartupStep::window:
            return "Не удалось открыть окно МАЛВЕК. Запустите приложение снова.";
        case StartupStep::webview_runtime:
            return "Для работы МАЛВЕК нужна среда выполнения Microsoft Edge WebView2. Установите её со страницы "
                   "https://developer.microsoft.com/microsoft-edge/webview2/ и запустите приложение снова.";
        case StartupStep::tray:
            return "Не удалось создать значок МАЛВЕК в области уведомлений. Запустите приложение снова.";
    }
    // Reached only for a value that is none of the enumerators; the dialog text then begins with
    // the blank line.
    return "";
}

}  // namespace

// "a" with cause "b" gives "a: b"; an empty cause leaves the message without a trailing colon.
std::string startup_failure_line(std::string_view message, std::string_view cause) {
    std::string line(message);
    if (!cause.empty()) {
        line += ": ";
        line += cause;
    }
    return line;
}

StartupFailureDialog startup_failure_dialog(StartupStep step, std::string_view message) {
    std::string text(sentence_for(step));
    text += "\n\n";
    text += message;
    return {.title = std::string(identity::product_name), .text = std::move(text)};
}

}  // namespace malvek
