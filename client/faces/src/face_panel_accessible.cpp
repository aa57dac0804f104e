/*
 * Lets assistive technology see the faces, which are painted and not widgets of their own, by
 * registering a function that lists each cell of a CFacePanel with a name and rectangle.
 */
#include "faces/face_panel_accessible.h"

#include "controls/painted_items_accessible.h"
#include "faces/face_panel.h"

#include <QFileInfo>

namespace faces {

void RegisterFacePanelAccessibility()
{
    controls::RegisterPaintedItems("face grid cells", QAccessible::Button,
                                   [](QWidget* widget) -> std::optional<std::vector<controls::PaintedItem>> {
        const auto* panel = dynamic_cast<const CFacePanel*>(widget);
        // No value means the widget is not a face panel, which differs from a panel with an empty
        // list.
        if (!panel)
            return std::nullopt;
        std::vector<controls::PaintedItem> items;
        for (const CFacePanel::FaceItem& face : panel->Items()) {
            // Built-in faces by their caption; custom faces by their file's name.
            const int builtIn = face.id - kBuiltInFaceFirstId + 1;
            QString name = BuiltInFaceCaption(builtIn);
            if (name.isEmpty())
                name = QFileInfo(face.path).completeBaseName();
            const QRect rect(face.rect.left, face.rect.top, face.rect.Width(), face.rect.Height());
            items.push_back({name, rect});
        }
        return items;
    });
}

} // namespace faces
