// On-screen controls: the base control and the push button.  The virtual
// operations keep a fixed slot order (clone first, released_look last) that
// the control list relies on; objects made by clone() live on the tracked
// heap and are released with destroy(1).
#pragma once

#include <cstdint>

class tui_control {
public:
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    uint16_t colour = 0;
    uint16_t focus_colour = 0;

    tui_control() = default;
    tui_control(int top, int left, int bottom, int right, int colour, int focus_colour);

    virtual tui_control* clone() const = 0;                   // 0: null when memory runs out
    virtual void destroy(int flags);                          // 1: bit 0 frees the object
    virtual int selectable() const = 0;                       // 2
    virtual int get_hotkey() const { return -1; }             // 3: index into the label
    virtual void set_hotkey(int) {}                           // 4
    virtual const char* get_label() const { return nullptr; } // 5
    virtual void set_label(const char*) {}                    // 6
    virtual void move_to(int row, int col);                   // 7
    virtual void move_by(int drow, int dcol);                 // 8
    virtual void resize(int height, int width);               // 9
    virtual void draw() = 0;                                  // 10
    virtual void draw_selected() = 0;                         // 11
    virtual void draw_focus() {}                              // 12
    virtual void refresh() {}                                 // 13
    virtual int contains(int row, int col) const;             // 14
    virtual void press() {}                                   // 15
    virtual void pressed_look() {}                            // 16
    virtual void released_look() {}                           // 17
    virtual ~tui_control() = default;

    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }

protected:
    tui_control(const tui_control&) = default;
    tui_control& operator=(const tui_control&) = default;
};

class tui_button : public tui_control {
public:
    // A null frame is the blank style; the label and frame are copied.
    tui_button(int top, int left, int bottom, int right, int colour, int focus_colour, const char* label,
               const char* frame);
    tui_button(const tui_button& other);
    tui_button& operator=(const tui_button&) = delete;
    ~tui_button() override;

    tui_control* clone() const override;
    void destroy(int flags) override;
    int selectable() const override { return 1; }
    int get_hotkey() const override { return hotkey; }
    void set_hotkey(int index) override;
    const char* get_label() const override { return label; }
    void set_label(const char* text) override;
    void draw() override;
    void draw_selected() override;
    void draw_focus() override;
    void refresh() override { draw(); }
    void press() override;
    void pressed_look() override;
    void released_look() override;

    const char* frame_chars() const { return frame; }
    int shadow_markers() const { return shadow; }

private:
    char* label = nullptr;
    char* frame = nullptr;
    int16_t shadow = 0;
    int16_t hotkey = -1;
    bool shifted = false; // pressed look drawn one column to the right
    bool pushed = false;  // the pressed look saved the screen under it

    void draw_in(int attr);
    void draw_label(int attr);
};

// Library-wide default of the button's shadow flag, taken by each button at
// construction: a one-row button with a label then shows the markers 174
// and 175 at its ends while it has the focus.  Off unless switched on.
int tui_set_button_shadow(int on);
int tui_get_button_shadow();
