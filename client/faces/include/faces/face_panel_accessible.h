// The face grid's cells as accessible children, each named by the face's
// caption (its tooltip), so a face can be found and picked without reading
// the picture.
#pragma once

namespace faces {

// Once, before the first picker is shown. UI thread only.
void RegisterFacePanelAccessibility();

} // namespace faces
