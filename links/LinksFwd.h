#pragma once

// The team links' names for headers that use them without their
// definitions.

namespace vesk::links {
class MeshRadio;
class TakLink;
class TakMesh;
} // namespace vesk::links
