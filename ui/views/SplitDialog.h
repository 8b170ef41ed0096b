#pragma once
// The Split File dialog: the destination folder (with "...") and the volume sizes with
// their presets. OK is taken only when the sizes check passes; otherwise a box says so
// and the dialog stays. Window thread.
#include <QDialog>
#include <functional>
#include <vector>

#include "base/UString.h"

class QComboBox;

struct SplitDialogInput {
    UString title;
    UString pathLabel;
    UString sizesLabel;
    UString path;
    std::vector<UString> presets;
    std::function<bool(const UString&)> sizesValid;
    UString badSizesText;
};

namespace SplitIds {
constexpr int Path = 100;
constexpr int Browse = 101;
constexpr int Sizes = 102;
}  // namespace SplitIds

class SplitDialog final : public QDialog {
    Q_OBJECT
  public:
    SplitDialog(const SplitDialogInput& input, QWidget* parent);
    UString Path() const { return m_pathResult; }
    UString Sizes() const { return m_sizesResult; }

  private:
    void Accept();

    SplitDialogInput m_input;
    QComboBox* m_path;
    QComboBox* m_sizes;
    UString m_pathResult, m_sizesResult;
};
