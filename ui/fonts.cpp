/*
 * Maps both names of the form font to the same CJK fallbacks and builds the form labels' font
 * under that name, so the labels resolve through those substitutions.
 */
#include "ui/fonts.h"

#include <QStringList>

namespace farrowlind {
namespace {

// Tried in this order when the requested family is missing.
const QStringList cjkFallbacks = {QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("Droid Sans Fallback")};

} // namespace

void installFontFallbacks()
{
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjkFallbacks);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), cjkFallbacks);
}

QFont formLabelFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(14);
    font.setBold(true);
    return font;
}

} // namespace farrowlind
