// The soft mesh card: one OBJ mesh from the assets in a software-rendered viewport that the
// student orbits, pans, zooms and lets spin, in a smooth (matcap), flat or wireframe look.
// `SoftMeshViewModel` holds the view's state and rules without a screen; `SoftMeshView` shows it
// in an experiment card with three switch rows and four viewport buttons.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "experiments/soft_mesh.h"
#include "experiments/wren_experiment_view.h"
#include "ui/element.h"

namespace plumo::experiments {

enum class MeshShade { flat, matcap, wireframe };

class SoftMeshViewModel {
 public:
  static constexpr double kYaw = 0.6, kPitch = 0.25, kPitchLimit = 1.4, kZoomMin = 0.5, kZoomMax = 5.0;
  static constexpr double kSpin = 0.5;  // radians a second

  // Reads the asset's text, builds the mesh and its matcap for `bone`; a failure of any step
  // becomes the error.
  void load(const std::string& assetPath, ui::Color bone);
  void loaded(Mesh mesh, Surface matcap);
  void failed(std::string what);

  // Frame tick with the ticker's elapsed time; true when the view must repaint.
  bool onTick(int64_t elapsedUs);
  void zoomBy(double factor);
  // One wheel event: a delta below 0 (away from the user) zooms in, any other out.
  void onScroll(double dy);
  void onScaleStart();
  void onScaleUpdate(double scale, double dx, double dy, int pointers);
  void resetView();

  MeshShade shade() const;
  bool loading() const { return !mesh_ && !error_; }
  // The reset action and the three switches exist only while a mesh is shown.
  bool hasControls() const { return mesh_ && !error_; }
  // "<n> triangles · drag to orbit · scroll to zoom".
  std::string label() const;
  // "Mesh load error:\n<what>", or none.
  std::optional<std::string> errorText() const;

  const std::optional<Mesh>& mesh() const { return mesh_; }
  const Surface& matcap() const { return matcap_; }

  double yaw = kYaw, pitch = kPitch, zoom = 1;
  ui::Point pan{};
  bool spin = true, smooth = true, wireframe = false, panMode = false;

 private:
  std::optional<Mesh> mesh_;
  Surface matcap_;
  std::optional<std::string> error_;
  double zoomAtStart_ = 1;
  int64_t lastTickUs_ = 0;
};

// Paints the viewport: the matcap frame, or the flat triangles filled and faintly edged, or the
// edges alone.
struct SoftMeshPainter {
  const Mesh* mesh = nullptr;
  double yaw = 0, pitch = 0, zoom = 1;
  ui::Point pan{};
  ui::Color base, edge;
  MeshShade shade = MeshShade::flat;
  cairo_surface_t* matcapImage = nullptr;

  void paint(cairo_t* cr, ui::Size size) const;
  // Colours are not compared: a palette change alone does not repaint.
  bool shouldRepaint(const SoftMeshPainter& old) const;
};

class SoftMeshViewState;
class SoftMeshView : public ui::StatefulOf<SoftMeshViewState> {
 public:
  app::MockPalette palette = app::lightPalette;
  std::string asset;
  std::string title;
  std::string description;
};

class SoftMeshViewState : public ui::State {
 public:
  static constexpr double kStageHeight = 360;
  SoftMeshViewModel model;

  void initState() override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;
  ui::Color bone() const;

 private:
  ui::El buildCanvas();
  ui::El gizmos();
  std::unique_ptr<FrameTicker> ticker_;
  int pointersDown_ = 0;
};

}  // namespace plumo::experiments
