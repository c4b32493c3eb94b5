#pragma once
// The keyboard shortcuts the window gives its predefined menu entries, as GTK accelerator texts. The
// program's own entries have none.

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// nullptr: the entry has no shortcut.
inline constexpr const char* standard_shortcut(PredefinedItem item) {
    switch (item) {
        case PredefinedItem::CloseWindow:
            return "<Primary>w";
        case PredefinedItem::Quit:
            return "<Primary>q";
        case PredefinedItem::Undo:
            return "<Primary>z";
        case PredefinedItem::Redo:
            return "<Shift><Primary>z";
        case PredefinedItem::Cut:
            return "<Primary>x";
        case PredefinedItem::Copy:
            return "<Primary>c";
        case PredefinedItem::Paste:
            return "<Primary>v";
        case PredefinedItem::SelectAll:
            return "<Primary>a";
        case PredefinedItem::Fullscreen:
            return "F11";
        case PredefinedItem::Separator:
        case PredefinedItem::Minimize:
        case PredefinedItem::About:
            return nullptr;
    }
    return nullptr;
}

}  // namespace kelmo::gui
