#pragma once

// The globe's services of a test program: the program's engine services
// (tests/support/EngineServicesFixture.h) and one provider key store on the
// environment's services, made on first use (after the application object)
// and kept until the program ends.

#include "app/globe/GlobeView.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/EngineServicesFixture.h"

namespace vesk::test {

inline vesk::map::overlays::MapKeys &mapKeys()
{
    static vesk::map::overlays::MapKeys *keys =
        new vesk::map::overlays::MapKeys(vesk::map::overlays::ProviderServices::fromEnvironment());
    return *keys;
}

// Without imagery factories.
inline vesk::app::globe::GlobeServices globeServices()
{
    return vesk::app::globe::GlobeServices::fromEnvironment(engineServices(), mapKeys());
}

// With the overlays' imagery factories, as the program's window has them.
inline vesk::app::globe::GlobeServices globeServicesWithOverlays()
{
    return vesk::app::globe::GlobeServices::fromEnvironment(engineServicesWithOverlays(), mapKeys());
}

} // namespace vesk::test
