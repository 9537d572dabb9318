// Dialog templates as data: each dialog is a const table of its controls in dialog units.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

/// What each toolkit puts behind the dialogs' bound controls, one type per kind of control;
/// platform/dialog.h names them for the dialog code.
template <class Button, class Check, class Edit, class Ip, class List, class Progress>
struct ControlTypes {
    using ButtonType = Button;
    using CheckType = Check;
    using EditType = Edit;
    using IpType = Ip;
    using ListType = List;
    using ProgressType = Progress;
};

enum class ControlKind {
    PushButton,
    DefPushButton,
    ListView,
    StaticText,
    StaticIcon,
    ProgressBar,
    EditText,
    IpAddress,
    CheckBox,
};

/// Style bits the controls honour; the rest of a control's look is its kind's.
enum ControlStyle : std::uint32_t {
    STYLE_NONE = 0,
    STYLE_TABSTOP = 1u << 0,
    STYLE_NO_PREFIX = 1u << 1,  // '&' is shown, not an accelerator
    STYLE_DISABLED = 1u << 2,
    STYLE_NUMBER = 1u << 3,  // an edit field that takes digits only
    // An edit field that Escape empties, while it holds text, rather than the dialog closing.
    STYLE_CLEAR_ON_ESCAPE = 1u << 4,
    // A static text too long for its control is cut in the middle ("/home/…/inventory.db"), and
    // shows whole in a tooltip where the toolkit offers one.
    STYLE_PATH_ELLIPSIS = 1u << 5,
};

struct DialogControl {
    int id;  // -1 for controls the code never addresses
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    std::uint32_t style;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;                        // dialog units
    std::span<const DialogControl> controls;  // creation and tab order
};

/// The base units of a dialog font in pixels: the average width of its letters and its height.
struct DialogBaseUnits {
    int averageWidth;
    int height;
    int ToPixelsX(int dialogUnits) const { return (dialogUnits * averageWidth + 2) / 4; }
    int ToPixelsY(int dialogUnits) const { return (dialogUnits * height + 4) / 8; }
};

/// A control's place in pixels, in its dialog's client area.
struct PixelPlace {
    int left, top, right, bottom;
};

/// Where a control of a resizable dialog goes when the dialog is `dx` wider and `dy` taller than
/// its template: the list takes the room; a control below it moves down, one beside it moves
/// right, and one below that reaches the list's right edge widens with it.
PixelPlace GrownPlace(const PixelPlace& control, const PixelPlace& list, int dx, int dy);

}  // namespace vantrel
