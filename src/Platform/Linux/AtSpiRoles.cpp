#include "Platform/Linux/AtSpiRoles.h"

#include "Platform/Linux/AtSpiGlib.h"

#include <atspi/atspi.h>

#include <QRegularExpression>
#include <QStringList>

namespace Platform::Linux::AtSpiRoles {

namespace {

QString fromRoleName(int role) {
    const QString words = takeString(atspi_role_get_name(static_cast<AtspiRole>(role)));
    if (words.isEmpty()) return QStringLiteral("AXUnknown");
    QString camel = QStringLiteral("AX");
    for (const QString& word : words.split(QRegularExpression(QStringLiteral("[ _-]+")), Qt::SkipEmptyParts))
        camel += word.left(1).toUpper() + word.mid(1);
    return camel;
}

bool saysSearch(const QString& text) {
    static const QRegularExpression search(QStringLiteral("搜索|search|查询"),
                                           QRegularExpression::CaseInsensitiveOption);
    return !text.isEmpty() && search.match(text).hasMatch();
}

// The toolkit's own mark of a search input: web content names the ARIA role or the input type (Firefox
// and Chromium alike); GTK 4 exposes its search entries as entries and every other text box as text.
bool markedSearch(const Facts& facts) {
    const QStringList xmlRoles =
        facts.attributes.value(QStringLiteral("xml-roles")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (xmlRoles.contains(QLatin1String("searchbox"), Qt::CaseInsensitive)) return true;
    if (facts.attributes.value(QStringLiteral("text-input-type")).compare(QLatin1String("search"),
                                                                          Qt::CaseInsensitive) == 0)
        return true;
    return facts.role == ATSPI_ROLE_ENTRY && facts.attributes.value(QStringLiteral("toolkit")) == QLatin1String("GTK");
}

}  // namespace

bool has(std::uint64_t states, int state) { return state >= 0 && state < 64 && (states >> state) & 1u; }

bool entryLike(int role, std::uint64_t states) {
    if (role == ATSPI_ROLE_ENTRY) return true;
    return (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH) && has(states, ATSPI_STATE_EDITABLE) &&
           has(states, ATSPI_STATE_SINGLE_LINE);
}

bool needsName(int role, std::uint64_t states) { return entryLike(role, states); }

bool needsParent(int role) { return role == ATSPI_ROLE_MENU; }

bool toplevel(int role) {
    switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    // GTK 3's message dialogs, Qt's message boxes.
    case ATSPI_ROLE_ALERT:
    // GTK 3's file, colour and font dialogs.
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return true;
    default: return false;
    }
}

bool checkable(int role) {
    switch (role) {
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: return true;
    default: return false;
    }
}

bool enabled(std::uint64_t states) { return has(states, ATSPI_STATE_ENABLED) || has(states, ATSPI_STATE_SENSITIVE); }

std::optional<QString> placeholderIn(const QHash<QString, QString>& attributes) {
    for (const char* key : {"placeholder-text", "placeholder"})
        if (const auto it = attributes.constFind(QLatin1String(key)); it != attributes.cend()) return *it;
    return std::nullopt;
}

QString role(const Facts& facts) {
    if (entryLike(facts.role, facts.states))
        return saysSearch(facts.name) || saysSearch(facts.placeholder) || markedSearch(facts)
                   ? QStringLiteral("AXSearchField")
                   : QStringLiteral("AXTextField");
    switch (facts.role) {
    case ATSPI_ROLE_PUSH_BUTTON: return QStringLiteral("AXButton");
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON: return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_PASSWORD_TEXT: return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
        // Editable single-line text (GTK's entries) is a field, above.
        if (!has(facts.states, ATSPI_STATE_EDITABLE)) break;
        return QStringLiteral("AXTextArea");
    case ATSPI_ROLE_COMBO_BOX:
        return has(facts.states, ATSPI_STATE_EDITABLE) ? QStringLiteral("AXComboBox")
                                                        : QStringLiteral("AXPopUpButton");
    case ATSPI_ROLE_LINK: return QStringLiteral("AXLink");
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: return QStringLiteral("AXMenuItem");
    case ATSPI_ROLE_MENU:
        if (facts.parentRole == ATSPI_ROLE_MENU_BAR) return QStringLiteral("AXMenuButton");
        break;
    case ATSPI_ROLE_PAGE_TAB: return QStringLiteral("AXTabButton");
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM: return QStringLiteral("AXRow");
    case ATSPI_ROLE_TABLE_CELL: return QStringLiteral("AXCell");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_CAPTION: return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_DOCUMENT_WEB: return QStringLiteral("AXWebArea");
    case ATSPI_ROLE_SCROLL_PANE: return QStringLiteral("AXScrollArea");
    case ATSPI_ROLE_SPLIT_PANE: return QStringLiteral("AXSplitGroup");
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION: return QStringLiteral("AXGroup");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return QStringLiteral("AXWindow");
    default: break;
    }
    return fromRoleName(facts.role);
}

QString subrole(const Facts& facts) {
    return facts.role == ATSPI_ROLE_PASSWORD_TEXT ? QStringLiteral("AXSecureTextField") : QString();
}

bool recorded(const QString& axRole) {
    static const QStringList roles = {
        QStringLiteral("AXTextArea"),   QStringLiteral("AXTextField"),   QStringLiteral("AXComboBox"),
        QStringLiteral("AXSearchField"), QStringLiteral("AXButton"),     QStringLiteral("AXLink"),
        QStringLiteral("AXCheckBox"),   QStringLiteral("AXMenuButton"),  QStringLiteral("AXPopUpButton"),
        QStringLiteral("AXRadioButton"), QStringLiteral("AXTabButton"),  QStringLiteral("AXMenuItem"),
        QStringLiteral("AXRow"),        QStringLiteral("AXCell"),        QStringLiteral("AXStaticText")};
    return roles.contains(axRole);
}

bool textRead(const QString& axRole) {
    static const QStringList roles = {QStringLiteral("AXStaticText"), QStringLiteral("AXTextField"),
                                      QStringLiteral("AXSearchField"), QStringLiteral("AXTextArea")};
    return roles.contains(axRole);
}

}  // namespace Platform::Linux::AtSpiRoles
