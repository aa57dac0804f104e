#include "common/window_show.h"

namespace windowplace {

ShowDecision DecideOnShow(const ShownWindow& window)
{
    using Kind = ShownWindow::Kind;
    using Where = ShowDecision::Where;
    ShowDecision decision;
    if (window.main || window.fillsScreen || window.kind == Kind::Menu)
        return decision;
    // A window of a window that stays on top stands above too: the window
    // manager does not always keep a window above the one it belongs to.
    decision.aboveWithOwner = window.owned && window.ownerAbove;
    switch (window.kind) {
    case Kind::Box:
        decision.where = Where::Box;
        decision.standing = Standing::WithMainWindow;
        decision.withOwner = decision.aboveWithOwner;
        return decision;
    case Kind::Popup:
        return decision;
    case Kind::Window:
        if (!window.placedBefore && !window.asksForPlace)
            return decision;
        break;
    case Kind::Dialog:
    case Kind::Menu:
        break;
    }
    // A window that waits for an answer stays in sight like a box: a window
    // on top raised later must not hide it either.
    decision.standing = window.modal ? Standing::WithMainWindow : Standing::WhenCovered;
    if (window.placedAsBox) {
        decision.where = Where::Box;
        decision.standing = Standing::WithMainWindow;
    } else if (window.placedBefore || window.moved) {
        decision.where = Where::WhereItIs;
    } else if (window.owned) {
        decision.where = Where::OverOwner;
    } else {
        decision.where = Where::Centred;
    }
    // Over an owner on top, the others beside it leave no free place near
    // it: the window stays over its owner, above with it.
    decision.withOwner = decision.aboveWithOwner;
    return decision;
}

} // namespace windowplace
