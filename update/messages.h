// Every text that the program shows, in English and in Russian, keyed by name. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/ui_language.h"

namespace updater {

enum class Msg {
  // The window.
  Title,
  HostLabel,
  PortLabel,
  CheckButton,
  BeginChecking,
  Wait,
  // The update check.
  CantConnect,
  NoGreeting,
  NoList,
  CountError,
  FileInfoError,
  NoUpdateNeeded,
  CheckingEnd,
  // The file fetch.
  UnknownReply,
  SizeError,
  DataError,
  UnpackFailed,
  SaveFailed,
  UpdateComplete,
  // Signed releases.
  NotSigned,
};

std::string_view Text(Msg key, UiLanguage language);

// "Receive <name> <size> bytes." with the size in signed decimal.
std::string ReceivingLine(UiLanguage language, std::string_view name, std::int32_t size);

// "Done, for <seconds> seconds." with the seconds in unsigned decimal.
std::string DoneForLine(UiLanguage language, std::uint32_t seconds);

// "<received> of <total> bytes": how far a download has come, for the window's progress.
std::string ProgressText(UiLanguage language, std::uint32_t received, std::uint32_t total);

}  // namespace updater
