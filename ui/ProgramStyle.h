#pragma once

namespace telvar::ui {

// Makes the program's style the application's: the platform's own, except that pictures no
// window shows at first are drawn only when they are first shown.
void SetUpProgramStyle();

}  // namespace telvar::ui
