// The AT-SPI role mapping, as a table of element facts and the role and subrole the core sees.

#include "Platform/Linux/AtSpiRoles.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

using namespace Platform::Linux;

namespace {

std::uint64_t with(std::initializer_list<int> states) {
    std::uint64_t bits = 0;
    for (int state : states) bits |= std::uint64_t(1) << state;
    return bits;
}

TEST(AtSpiRolesTest, MapsEachRoleAsTheCoreNamesIt) {
    struct Case {
        AtSpiRoles::Facts facts;
        const char* role;
        const char* subrole;
    };
    const Case cases[] = {
        {{ATSPI_ROLE_PUSH_BUTTON, 0, {}, {}, -1, {}}, "AXButton", ""},
        {{ATSPI_ROLE_TOGGLE_BUTTON, 0, {}, {}, -1, {}}, "AXCheckBox", ""},
        {{ATSPI_ROLE_CHECK_BOX, 0, {}, {}, -1, {}}, "AXCheckBox", ""},
        {{ATSPI_ROLE_RADIO_BUTTON, 0, {}, {}, -1, {}}, "AXRadioButton", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {}}, "AXTextField", ""},
        {{ATSPI_ROLE_ENTRY, 0, QStringLiteral("Search files"), {}, -1, {}}, "AXSearchField", ""},
        {{ATSPI_ROLE_ENTRY, 0, QString(), QStringLiteral("输入以搜索"), -1, {}}, "AXSearchField", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("xml-roles"), QStringLiteral("searchbox")}}}, "AXSearchField", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("xml-roles"), QStringLiteral("textbox")}}}, "AXTextField", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("text-input-type"), QStringLiteral("search")}}}, "AXSearchField", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("text-input-type"), QStringLiteral("email")}}}, "AXTextField", ""},
        // GTK 4 exposes its search entries as entries and its other text boxes as text; GTK 3 says "gtk".
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("toolkit"), QStringLiteral("GTK")}}}, "AXSearchField", ""},
        {{ATSPI_ROLE_ENTRY, 0, {}, {}, -1, {{QStringLiteral("toolkit"), QStringLiteral("gtk")}}}, "AXTextField", ""},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), {}, {}, -1, {{QStringLiteral("toolkit"), QStringLiteral("GTK")}}},
         "AXTextField", ""},
        // GTK's entries are editable single-line text: a search field by name or placeholder as well.
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), QStringLiteral("Search"), {}, -1, {}},
         "AXSearchField", ""},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), {}, QStringLiteral("搜索文件"), -1, {}},
         "AXSearchField", ""},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), {}, {}, -1,
          {{QStringLiteral("text-input-type"), QStringLiteral("search")}}},
         "AXSearchField", ""},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), QStringLiteral("Search"), {}, -1, {}}, "AXTextArea", ""},
        {{ATSPI_ROLE_TEXT, 0, QStringLiteral("Search"), {}, -1, {}}, "AXText", ""},
        {{ATSPI_ROLE_PASSWORD_TEXT, 0, {}, {}, -1, {}}, "AXTextField", "AXSecureTextField"},
        {{ATSPI_ROLE_PASSWORD_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), QStringLiteral("Search"), {}, -1,
          {{QStringLiteral("text-input-type"), QStringLiteral("search")}}},
         "AXTextField", "AXSecureTextField"},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), {}, {}, -1, {}}, "AXTextArea", ""},
        {{ATSPI_ROLE_PARAGRAPH, with({ATSPI_STATE_EDITABLE}), {}, {}, -1, {}}, "AXTextArea", ""},
        {{ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), {}, {}, -1, {}}, "AXTextField", ""},
        {{ATSPI_ROLE_TEXT, 0, {}, {}, -1, {}}, "AXText", ""},
        {{ATSPI_ROLE_COMBO_BOX, with({ATSPI_STATE_EDITABLE}), {}, {}, -1, {}}, "AXComboBox", ""},
        {{ATSPI_ROLE_COMBO_BOX, 0, {}, {}, -1, {}}, "AXPopUpButton", ""},
        {{ATSPI_ROLE_LINK, 0, {}, {}, -1, {}}, "AXLink", ""},
        {{ATSPI_ROLE_MENU_ITEM, 0, {}, {}, -1, {}}, "AXMenuItem", ""},
        {{ATSPI_ROLE_CHECK_MENU_ITEM, 0, {}, {}, -1, {}}, "AXMenuItem", ""},
        {{ATSPI_ROLE_RADIO_MENU_ITEM, 0, {}, {}, -1, {}}, "AXMenuItem", ""},
        {{ATSPI_ROLE_MENU, 0, {}, {}, ATSPI_ROLE_MENU_BAR, {}}, "AXMenuButton", ""},
        {{ATSPI_ROLE_MENU, 0, {}, {}, ATSPI_ROLE_MENU, {}}, "AXMenu", ""},
        {{ATSPI_ROLE_PAGE_TAB, 0, {}, {}, -1, {}}, "AXTabButton", ""},
        {{ATSPI_ROLE_TABLE_ROW, 0, {}, {}, -1, {}}, "AXRow", ""},
        {{ATSPI_ROLE_LIST_ITEM, 0, {}, {}, -1, {}}, "AXRow", ""},
        {{ATSPI_ROLE_TREE_ITEM, 0, {}, {}, -1, {}}, "AXRow", ""},
        {{ATSPI_ROLE_TABLE_CELL, 0, {}, {}, -1, {}}, "AXCell", ""},
        {{ATSPI_ROLE_LABEL, 0, {}, {}, -1, {}}, "AXStaticText", ""},
        {{ATSPI_ROLE_STATIC, 0, {}, {}, -1, {}}, "AXStaticText", ""},
        {{ATSPI_ROLE_HEADING, 0, {}, {}, -1, {}}, "AXStaticText", ""},
        {{ATSPI_ROLE_CAPTION, 0, {}, {}, -1, {}}, "AXStaticText", ""},
        {{ATSPI_ROLE_DOCUMENT_WEB, 0, {}, {}, -1, {}}, "AXWebArea", ""},
        {{ATSPI_ROLE_SCROLL_PANE, 0, {}, {}, -1, {}}, "AXScrollArea", ""},
        {{ATSPI_ROLE_SPLIT_PANE, 0, {}, {}, -1, {}}, "AXSplitGroup", ""},
        {{ATSPI_ROLE_PANEL, 0, {}, {}, -1, {}}, "AXGroup", ""},
        {{ATSPI_ROLE_FILLER, 0, {}, {}, -1, {}}, "AXGroup", ""},
        {{ATSPI_ROLE_GROUPING, 0, {}, {}, -1, {}}, "AXGroup", ""},
        {{ATSPI_ROLE_SECTION, 0, {}, {}, -1, {}}, "AXGroup", ""},
        {{ATSPI_ROLE_FRAME, 0, {}, {}, -1, {}}, "AXWindow", ""},
        {{ATSPI_ROLE_WINDOW, 0, {}, {}, -1, {}}, "AXWindow", ""},
        {{ATSPI_ROLE_DIALOG, 0, {}, {}, -1, {}}, "AXWindow", ""},
        {{ATSPI_ROLE_PAGE_TAB_LIST, 0, {}, {}, -1, {}}, "AXPageTabList", ""},
        {{ATSPI_ROLE_SCROLL_BAR, 0, {}, {}, -1, {}}, "AXScrollBar", ""},
        {{ATSPI_ROLE_APPLICATION, 0, {}, {}, -1, {}}, "AXApplication", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AtSpiRoles::role(c.facts), QLatin1String(c.role)) << c.facts.role;
        EXPECT_EQ(AtSpiRoles::subrole(c.facts), QLatin1String(c.subrole)) << c.facts.role;
    }
}

TEST(AtSpiRolesTest, OnlySingleLineTextInputsNeedTheirNameAndAttributes) {
    struct Case {
        int role;
        std::uint64_t states;
        bool needed;
    };
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, 0, true},
        {ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), true},
        {ATSPI_ROLE_PARAGRAPH, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), true},
        {ATSPI_ROLE_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), false},
        {ATSPI_ROLE_TEXT, with({ATSPI_STATE_SINGLE_LINE}), false},
        {ATSPI_ROLE_PASSWORD_TEXT, with({ATSPI_STATE_EDITABLE, ATSPI_STATE_SINGLE_LINE}), false},
        {ATSPI_ROLE_PUSH_BUTTON, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(AtSpiRoles::needsName(c.role, c.states), c.needed) << c.role << " " << c.states;
}

TEST(AtSpiRolesTest, RecordedRolesAreTheFifteenTheWalkKeeps) {
    for (const char* role : {"AXTextArea", "AXTextField", "AXComboBox", "AXSearchField", "AXButton", "AXLink",
                             "AXCheckBox", "AXMenuButton", "AXPopUpButton", "AXRadioButton", "AXTabButton",
                             "AXMenuItem", "AXRow", "AXCell", "AXStaticText"})
        EXPECT_TRUE(AtSpiRoles::recorded(QLatin1String(role))) << role;
    for (const char* role : {"AXGroup", "AXWindow", "AXWebArea", "AXScrollArea", "AXText", "AXMenu"})
        EXPECT_FALSE(AtSpiRoles::recorded(QLatin1String(role))) << role;
}

}  // namespace
