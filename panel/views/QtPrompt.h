#pragma once
// Message boxes as QMessageBox, owned by a window. Window thread only.
#include <QPointer>
#include <QWidget>

#include "panel/IUserPrompt.h"

class QtPrompt final : public IUserPrompt {
  public:
    /// `owner` may be null (a box without owner); it is not owned.
    explicit QtPrompt(QWidget* owner) : m_owner(owner) {}
    int Box(const UString& text, const UString& caption, uint32_t flags) override;

  private:
    QPointer<QWidget> m_owner;
};
