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

}  // namespace

bool has(std::uint64_t states, int state) { return state >= 0 && state < 64 && (states >> state) & 1u; }

bool needsName(int role) { return role == ATSPI_ROLE_ENTRY; }

bool needsParent(int role) { return role == ATSPI_ROLE_MENU; }

QString role(const Facts& facts) {
    switch (facts.role) {
    case ATSPI_ROLE_PUSH_BUTTON: return QStringLiteral("AXButton");
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON: return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_ENTRY:
        return saysSearch(facts.name) || saysSearch(facts.placeholder) ? QStringLiteral("AXSearchField")
                                                                       : QStringLiteral("AXTextField");
    case ATSPI_ROLE_PASSWORD_TEXT: return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
        if (!has(facts.states, ATSPI_STATE_EDITABLE)) break;
        // GTK 4 entries are editable single-line text: a field, not a text area.
        return has(facts.states, ATSPI_STATE_SINGLE_LINE) ? QStringLiteral("AXTextField")
                                                           : QStringLiteral("AXTextArea");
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

}  // namespace Platform::Linux::AtSpiRoles
