#pragma once
// The control numbers of the dialogs. A language file translates a control by its
// number, so the numbers are those of the dialog resources and must not change. The
// standard buttons (kIdOk, kIdCancel, ...) are in ui/UiSeams.h.
#include "ui/UiSeams.h"

namespace BrowseIds {
constexpr int List = 100;
constexpr int Folder = 101;
constexpr int Name = 102;
constexpr int Filter = 103;
constexpr int Up = 110;
constexpr int MakeFolder = 112;
}  // namespace BrowseIds

namespace BrowseTempIds {
constexpr int List = 100;
constexpr int Path = 101;
constexpr int Filter = 103;
constexpr int Up = 110;
constexpr int Refresh = 737;  ///< takes the text of the Refresh command
constexpr int Delete = 7205;  ///< takes the text of the Delete button
}  // namespace BrowseTempIds

namespace ComboIds {
constexpr int Label = 100;
constexpr int Combo = 101;
}  // namespace ComboIds

namespace CopyIds {
constexpr int Label = 100;
constexpr int Combo = 101;
constexpr int Browse = 102;
constexpr int Info = 103;
}  // namespace CopyIds

namespace ListIds {
constexpr int List = 100;  ///< the list of the list, messages and edit dialogs
}  // namespace ListIds

namespace MemoryIds {
constexpr int Info = 101;
constexpr int Edit = 110;
constexpr int UpDown = 111;
constexpr int Unit = 112;
constexpr int Change = 7801;
constexpr int Repeat = 7802;
constexpr int Allow = 7820;
constexpr int Skip = 7821;
}  // namespace MemoryIds

namespace PasswordIds {
constexpr int Edit = 120;
constexpr int Label = 3801;
constexpr int Show = 3803;
}  // namespace PasswordIds

namespace ProgressIds {
constexpr int Bar = 100;
constexpr int List = 101;
constexpr int Background = 444;
constexpr int Pause = 446;
}  // namespace ProgressIds
