#pragma once

#include <QWidget>
#include <vector>

#include "settings/update/views/release_notes.h"

namespace zavo::settings {

// Draws release-note blocks as a column: styled text, lists, quotes, code, tables, pictures and
// rules. Takes the width it is offered and is as high as its content.
class ReleaseNotesView : public QWidget {
  Q_OBJECT
 public:
  explicit ReleaseNotesView(std::vector<ReleaseNotes::Block> blocks, bool secondary = false,
                            QWidget* parent = nullptr);
  const std::vector<ReleaseNotes::Block>& blocks() const { return blocks_; }

 private:
  QWidget* viewFor(const ReleaseNotes::Block& block);

  std::vector<ReleaseNotes::Block> blocks_;
  bool secondary_ = false;
};

// Opens a link of the notes; only web pages are opened.
void openNotesLink(const QString& link);

}  // namespace zavo::settings
