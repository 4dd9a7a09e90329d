// Menu system, shared between its files: the page table, the hover and
// drag positions and the list chooser's state, one record for the run.
#pragma once

#include "frontend/menu.h"

// Rows of the chooser page: Cancel, Prev Page, the list rows, Next Page.
constexpr int32_t MENU_CHOOSER_PAGE_ROWS = MENU_CHOOSER_ROWS + 3;

struct MenuChooser {
    const char *title;
    WidgetOption *option;
    void (*callback)(int32_t index);
    int32_t return_page;
    int32_t list_page;
    WidgetButton rows[MENU_CHOOSER_ROWS];
};

struct MenuState {
    MenuPageHandlers pages[MENU_PAGE_SLOTS];
    int32_t hover_x, hover_y; // where the mouse last focused a row
    int32_t last_x, last_y;   // the mouse in the previous pass
    MenuChooser chooser;
};

// Written only by the menu files.
extern MenuState menu_state;

// The built-in pages of each file, installed in the page table by menu.cpp.
MenuPageHandlers menu_main_page();
MenuPageHandlers menu_exit_page();
MenuPageHandlers menu_chooser_page();
// Pages that other parts of the front end have not filled in yet: a title,
// "Back to Main Menu" and, where the page has one, the Track choice.
void menu_install_placeholders();
// Begins a 32-row page screen with its backdrop and title; returns the pen
// of the title's row.
void menu_begin_page(const char *title, WidgetVec2 *pen, WidgetVec2 *scale);
