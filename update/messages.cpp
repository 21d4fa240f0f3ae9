/*
 * Turns a message key and a language into the text shown to the user, and builds the lines that
 * carry numbers or a file name. Fixed texts go from the table in TextsOf through Text, while the
 * composed lines hold their own wording in both languages. Nothing here keeps state, so calls may
 * come in any order. The header promises UTF-8, so the compiler must both read this source and
 * store its literals as UTF-8.
 */
#include "update/messages.h"

#include "update/display_name.h"

namespace updater {
namespace {

struct Texts {
  std::string_view english;
  std::string_view russian;
};

// The switch has no default case, so a compiler can warn when a new Msg is added without its
// texts.
Texts TextsOf(Msg key) {
  switch (key) {
    case Msg::Title:
      return {"Updater     v1.6", "Обновления     v1.6"};
    case Msg::HostLabel:
      return {"Host", "Хост"};
    case Msg::PortLabel:
      return {"Port", "Порт"};
    case Msg::CheckButton:
      return {"Check", "Проверить"};
    case Msg::BeginChecking:
      return {"Begin checking...", "Начинаем проверку..."};
    case Msg::Wait:
      return {"Wait", "Ждите"};
    case Msg::CantConnect:
      return {"Can't connect to update server.", "Невозможно подключиться к серверу обновлений."};
    case Msg::NoGreeting:
      return {"Server responce fail.", "Сервер не отвечает."};
    case Msg::NoList:
      return {"Server not give list of hashes.", "Сервер не выслал список файлов."};
    case Msg::CountError:
      return {"Error on files count information receive.",
              "Ошибка при приеме информации о количестве файлов."};
    case Msg::FileInfoError:
      return {"Error on file information receive.", "Ошибка при приеме данных о файле."};
    case Msg::NoUpdateNeeded:
      return {"No update needed.", "Обновление не требуется."};
    case Msg::CheckingEnd:
      return {"Checking end.", "Проверка закончена."};
    case Msg::UnknownReply:
      return {"Unknown message on files receiving.", "Неизвестное сообщение при приеме файлов."};
    case Msg::SizeError:
      return {"Error on file size information receive.",
              "Ошибка при приеме информации о размере файла."};
    case Msg::DataError:
      return {"Error on file data receive.", "Ошибка при приеме данных файла."};
    case Msg::UnpackFailed:
      return {"Unable to unpack received file.", "Не удалось распаковать принятый файл."};
    case Msg::SaveFailed:
      return {"Unable to save file.", "Не удалось сохранить файл."};
    case Msg::UpdateComplete:
      return {"Update complete.", "Обновление завершено."};
    case Msg::NotSigned:
      return {"The update is not signed by the game's publisher.",
              "Обновление не подписано издателем игры."};
  }
  // Reached only by a value that is no named Msg; both views are then empty and Text returns an
  // empty view.
  return {};
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run and the caller need not
// copy it.
std::string_view Text(Msg key, UiLanguage language) {
  const Texts texts = TextsOf(key);
  // Russian is the fallback: a language value other than English gets the Russian text.
  return language == UiLanguage::English ? texts.english : texts.russian;
}

std::string ReceivingLine(UiLanguage language, std::string_view name, std::int32_t size) {
  const bool english = language == UiLanguage::English;
  std::string line(english ? "Receive " : "Принимаем ");
  // The name is shown in the form DisplayName gives it, not as the raw bytes passed in.
  line += DisplayName(name);
  line += ' ';
  // The size is signed, so a negative one is printed with its minus sign: -1 gives "-1 bytes.".
  line += std::to_string(size);
  line += english ? " bytes." : " байт.";
  return line;
}

std::string DoneForLine(UiLanguage language, std::uint32_t seconds) {
  const bool english = language == UiLanguage::English;
  std::string line(english ? "Done, for " : "Успешно, за ");
  line += std::to_string(seconds);
  line += english ? " seconds." : " секунд.";
  return line;
}

std::string ProgressText(UiLanguage language, std::uint32_t received, std::uint32_t total) {
  const bool english = language == UiLanguage::English;
  // The leading std::to_string makes the chain a std::string, which the literals can then be added
  // to. For example, 262144 and 1048576 give "262144 of 1048576 bytes".
  return std::to_string(received) + (english ? " of " : " из ") + std::to_string(total) +
         (english ? " bytes" : " байт");
}

}  // namespace updater
