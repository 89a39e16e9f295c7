#pragma once

#include "messages/messages.h"

namespace platform::window_layout {

// The main window's layout, which every window binding builds: positions and
// sizes in pixels at 96 pixels per inch, drawn for a text height of 12 in the
// window's font; a binding scales them all by the running text height over 12.

enum class Kind { Label, Edit, Button, CheckBox };

// The window's proportional face, and the fixed-pitch one of the labels, the
// edit boxes, the check box and the buttons "From:" and "To:".
enum class Face { Window, Fixed };

struct Font {
    const char* face;  // UTF-8; empty for the system's dialog face, or its fixed-pitch one
    int pixel_height;
};

// The faces follow the messages' language: the layout's Japanese faces in
// Japanese, which other users' systems may lack (and whose backslash draws as a yen
// sign), the system's own elsewhere. The heights and the layout stay.
inline Font window_font() { return {messages::current().window_face, 12}; }
inline Font fixed_font() { return {messages::current().fixed_face, 16}; }
inline constexpr int kDesignTextHeight = 12;

struct Rect {
    int left;
    int top;
    int width;
    int height;
};

struct Control {
    const char* name;  // the designer name
    Kind kind;
    Rect bounds;
    const char* text;   // caption, or an edit box's initial text
    Face face;
    int number;         // EditN, ButtonN; 0 for the rest
    bool two_characters;  // at most two characters typed (a longer text set by the program stays)
};

// The labels, then every control that takes the focus in the tab order.
// Labels are right-aligned, vertically centred on a grey background; the
// check box starts checked, on the button face's background.
inline constexpr Control kControls[] = {
    {"Label3", Kind::Label, {8, 72, 73, 25}, "History:", Face::Fixed, 0, false},
    {"Label4", Kind::Label, {176, 72, 41, 25}, "Day:", Face::Fixed, 0, false},
    {"Edit1", Kind::Edit, {64, 8, 345, 24}, "", Face::Fixed, 1, false},
    {"Edit2", Kind::Edit, {64, 40, 345, 24}, "", Face::Fixed, 2, false},
    {"Edit3", Kind::Edit, {88, 72, 25, 24}, "07", Face::Fixed, 3, true},
    {"Button2", Kind::Button, {120, 72, 17, 25}, "<", Face::Window, 2, false},
    {"Button3", Kind::Button, {144, 72, 17, 25}, ">", Face::Window, 3, false},
    {"Edit4", Kind::Edit, {224, 72, 25, 24}, "32", Face::Fixed, 4, true},
    {"Button4", Kind::Button, {256, 72, 17, 25}, "<", Face::Window, 4, false},
    {"Button5", Kind::Button, {280, 72, 17, 25}, ">", Face::Window, 5, false},
    {"Button6", Kind::Button, {416, 56, 65, 41}, "Save", Face::Window, 6, false},
    {"CheckBox1", Kind::CheckBox, {304, 72, 105, 25}, "BackUp Log", Face::Fixed, 1, false},
    {"Button7", Kind::Button, {8, 8, 49, 25}, "From:", Face::Fixed, 7, false},
    {"Button8", Kind::Button, {8, 40, 49, 25}, "To:", Face::Fixed, 8, false},
    {"Button9", Kind::Button, {416, 8, 65, 41}, "BackUp", Face::Window, 9, false},
};

// The window's outer bounds: frame and title bar included.
inline constexpr Rect kWindowBounds{222, 128, 495, 131};

}  // namespace platform::window_layout
