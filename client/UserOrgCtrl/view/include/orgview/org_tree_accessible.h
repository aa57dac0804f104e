// The organisation tree's rows as accessible children: department rows and
// member rows, each named by its item text (a department's name, a member's
// real name) at its place on the screen, so a screen reader can read the
// tree and a person using one can reach a department's menu.
#pragma once

// Once, before the first organisation tree is shown. UI thread only.
void RegisterOrgTreeAccessibility();
