#pragma once

#include "map/engine/facade/MapFacade.h"
#include "map/engine/render/FrameView.h"

#include <glm/glm.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace vesk::map::engine {

// The engine's camera: the current view, timed flights between views and
// pointer gestures. Every camera it takes passes the limits: latitude
// ±89.999, longitude and heading wrapped into −180 .. 180, pitch −89.9 .. −1,
// range 2 .. 50,000,000 m. Never touches GL; used on the GUI thread only.
class CameraController {
public:
    using Clock = std::chrono::steady_clock;
    using PickFunction = std::function<std::optional<glm::dvec3>(double x, double y)>; // device pixels
    using HeightFunction = std::function<std::optional<double>(double lat, double lon)>;

    static constexpr double kMinRange = 2.0;
    static constexpr double kMaxRange = 50'000'000.0;
    static constexpr double kMinPitch = -89.9;
    static constexpr double kMaxPitch = -1.0;
    static constexpr double kMaxLatitude = 89.999;

    struct Flight {
        vesk::map::engine::Camera from;
        double fromGround = 0.0;
        vesk::map::engine::Camera to;
        double toGround = 0.0;
        Clock::time_point start;
        double seconds = 1.0;
        bool hop = false;
        double peakRange = 0.0;
    };

    struct Pose {
        glm::dvec3 eye{0.0};
        glm::dvec3 forward{0.0};
        glm::dvec3 right{0.0};
        glm::dvec3 up{0.0};
    };

    // The clock flights read; tests hand in their own.
    explicit CameraController(std::function<Clock::time_point()> clock = {});

    const vesk::map::engine::Camera &camera() const { return m_camera; }
    double groundHeight() const { return m_groundHeight; }
    const std::optional<Flight> &flight() const { return m_flight; }
    int32_t dragMode() const { return m_dragMode; }

    // Non-finite numbers in a camera are refused: the camera stays as it is.
    void setCameraNow(const vesk::map::engine::Camera &camera, double groundHeight);
    void startFlight(const vesk::map::engine::Camera &camera, double groundHeight, double seconds);
    // Kind 0 jump, 1 glide of 0.8 s, 2 hop of 2.5 s, other kinds 2.5 s without hop.
    void flyTo(const vesk::map::engine::Camera &camera, double groundHeight, int32_t kind);
    bool stepFlight();
    void clearFlight() { m_flight.reset(); }

    void handlePointer(const vesk::map::engine::PointerEvent &event, const FrameView &view, const PickFunction &pick,
                       const HeightFunction &heightAt);
    void dragPan(double x, double y, const FrameView &view, const HeightFunction &heightAt);
    void zoomToward(double factor, const std::optional<glm::dvec3> &point);

    // The view of the current camera; the eye is kept 3 m above the ground
    // that `heightAt` reports (the stored camera is not changed).
    FrameView frameView(int32_t width, int32_t height, double pixelRatio, const HeightFunction &heightAt) const;

    static Pose cameraPose(const vesk::map::engine::Camera &camera, double groundHeight);
    static double greatCircleDistance(double lat1, double lon1, double lat2, double lon2);
    static double wrapDegrees(double x);

private:
    std::function<Clock::time_point()> m_clock;
    vesk::map::engine::Camera m_camera;
    double m_groundHeight = 0.0;
    std::optional<Flight> m_flight;
    int32_t m_dragMode = 0;
    glm::dvec3 m_grabPoint{0.0};
    bool m_anchorValid = false;
    glm::dvec2 m_lastPointer{0.0};
    double m_wheelAccumulator = 0.0;
};

} // namespace vesk::map::engine
