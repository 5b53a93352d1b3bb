#pragma once

#include <cstdint>

namespace renumbra {

// The error address of every place that can raise a failure, fixed for that place. The numbers are
// part of what an operator reports ("Error 76 at Address 410"); keep them stable and list new ones
// in the README.
enum class ErrorAddress : std::uint32_t {
  kConsoleOutput = 100,
  kReplyRead = 110,
  kNodeNumberRange = 120,
  kProbeOpen = 200,
  kProbeClose = 210,
  kMainDirectoryLock = 220,
  kCaptureCommand = 300,
  kCaptureOpen = 310,
  kCaptureRead = 320,
  kCaptureClose = 330,
  kCaptureDelete = 340,
  kDriveCommand = 400,
  kChangeDirectory = 410,
  kPathsOpen = 500,
  kPathsRead = 510,
  kPathsClose = 520,
  kDirectoryLock = 590,
  kListingCommand = 600,
  kCaseTwins = 610,
  kListingOpen = 620,
  kListingRead = 630,
  kListingAtEnd = 640,
  kListingClose = 650,
  kListingDelete = 660,
  kDataFileInUse = 670,
  kUnreplaceable = 675,
  kForeignOwner = 680,
  kBaseName = 700,
  kProgressLine = 710,
  kDataExists = 720,
  kDataOpen = 730,
  kCompanionRoom = 735,
  kCompanionOpen = 740,
  kRecordRead = 750,
  kNodeFieldA = 760,
  kGateValue = 770,
  kNodeFieldB = 780,
  kCompanionWrite = 790,
  kAttributes = 800,
  kCompanionClose = 810,
  kDataClose = 820,
  kReplace = 830,
  kCompanionRemove = 840,
  kKeptChanging = 850,
  kKeepOriginal = 860,
  kOpenedElsewhere = 870,
  kDirectorySync = 900,
  kRestoreFolder = 1000,
  kRestoreOpen = 1010,
  kRestoreCompanionOpen = 1020,
  kRestoreRead = 1030,
  kRestoreWrite = 1040,
  kRestoreAttributes = 1050,
  kRestoreClose = 1060,
  kRestoreReplace = 1070,
  kUnexpectedFailure = 990,
};

}  // namespace renumbra
