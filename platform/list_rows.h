// What a list view shows, asked for row by row: the dialogs' side of the virtual list.
#pragma once

#include <string>

namespace vantrel {

/// The rows of a list view, asked for as they are drawn. Rows are numbered as shown.
class ListRowSource {
  public:
    virtual ~ListRowSource() = default;
    virtual int RowCount() const = 0;
    /// A cell's text, UTF-8, ready to show.
    virtual std::string CellText(int row, int column) const = 0;
    /// A greyed row is shown but stands for nothing to act on: it can't be selected.
    virtual bool RowGreyed(int row) const = 0;
};

}  // namespace vantrel
