/*
 * Lays out the experiments page as a lazily built list in which a position number decides what is
 * shown. Position 0 is the introduction, the following ones take the catalogue's entries in order,
 * and the last two show a built-in simulation and a mesh view. The page's builder passes each
 * position to experimentsPageItem, which makes a fresh element from the static table and the
 * palette. The table's length therefore fixes where the closing items fall, and the list's item
 * count has to agree with it.
 */
#include "experiments/experiments_page.h"

#include <cctype>
#include <memory>

#include "desk/tokens/desk_tokens.h"
#include "experiments/sims/gravity_drop.h"
#include "experiments/soft_mesh_view.h"
#include "experiments/wren_experiment_view.h"
#include "ui/layout.h"
#include "ui/lazy_column.h"
#include "ui/text.h"

namespace plumo::experiments {

using namespace ui;

// The table is built on the first call and the same object is returned from then on, so references
// to its entries stay valid. Its order is the order on the page.
const std::vector<CatalogueEntry>& experimentCatalogue() {
  // Each entry gives subject, asset path, title and blurb. The subject is set on the first entry
  // of a group alone; those with nullopt fall under the heading before them, so moving or removing
  // a group's first entry means handing its subject on.
  static const std::vector<CatalogueEntry> entries{
      {"Physics", "assets/experiments/physics_projectile.wbc", "Projectile \u2014 drag to aim",
       "Pull back from the launcher and release. Angle and speed are one gesture, so the trade-off between them is the "
       "thing you feel."},
      {std::nullopt, "assets/experiments/pendulum.wbc", "Pendulum",
       "The period depends on length and gravity but not on mass. Grow the bob and the swing keeps time."},
      {std::nullopt, "assets/experiments/ohms_law.wbc", "Ohm\u2019s law",
       "Predict the current before you read the ammeter. Double the voltage and it doubles; double the resistance and it "
       "halves."},
      {std::nullopt, "assets/experiments/hookes_law.wbc", "Hooke\u2019s law",
       "Pull the mass down and the force\u2013extension graph fills in behind you. Let go and the same constant becomes a "
       "period."},
      {std::nullopt, "assets/experiments/optics_lens.wbc", "Converging lens \u2014 ray diagram",
       "Slide the object along the axis. Inside the focal length the image flips to virtual and the rays stop meeting."},
      {std::nullopt, "assets/experiments/photoelectric.wbc", "Photoelectric effect",
       "Full brightness below the threshold emits nothing. More photons does not make any one of them stronger."},
      {std::nullopt, "assets/experiments/gravity_drop.wbc", "Gravity drop",
       "Physics, drawing and controls all declared in the .wbc."},
      {std::nullopt, "assets/experiments/emf_force.wbc", "Motor effect F = I \u00d7 B",
       "Software 3D. Orbit the camera to see the force stay perpendicular to I and B \u2014 maximum at right angles, zero "
       "when parallel."},
      {"Electronics", "assets/experiments/electronics_logic_gates.wbc", "Logic gates and their truth tables",
       "Toggle the inputs and watch the row light up. NAND is here because every other gate can be built from it."},
      {"Electromagnetic waves", "assets/experiments/em_wave.wbc", "E and B, and c = f x wavelength",
       "The two fields peak together on perpendicular planes. Raise the frequency and the wavelength shortens to keep the "
       "product fixed."},
      {"Chemistry", "assets/experiments/chem_balance.wbc", "Balance the equation",
       "Type the coefficients; the tally counts every atom on each side as you go. Balanced is not enough \u2014 it has "
       "to be in lowest terms."},
      {std::nullopt, "assets/experiments/chem_titration.wbc", "Acid\u2013base titration",
       "pH barely moves for 20 cm\u00b3, then crosses seven in about one drop. Pick the wrong indicator and the colour "
       "stops telling you anything."},
      {std::nullopt, "assets/experiments/gas_boyle.wbc", "Boyle\u2019s law \u2014 push the piston",
       "Pressure rises because each particle hits the wall more often, not because the gas resists. The speeds never "
       "change."},
      {"Organic chemistry", "assets/experiments/organic_isomers.wbc", "Isomers of C5H12",
       "Three structures, one formula. Tapping the wrong one tells you what you actually picked."},
      {"Biology", "assets/experiments/bio_neuron.wbc", "Label the neuron",
       "Drag each label onto the part it names. A label on the wrong part says what that part is."},
      {std::nullopt, "assets/experiments/bio_punnett.wbc", "Mendel\u2019s cross",
       "Commit to the ratio before the grid fills in. It is 3:1 only for Tt \u00d7 Tt, which is the half everyone "
       "forgets."},
      {"Mathematics", "assets/experiments/math_tangent.wbc", "Tangents and turning points",
       "Drag the point along the curve. The tangent is drawn from the derivative, so find where it flattens."},
      {std::nullopt, "assets/experiments/math_unit_circle.wbc", "The unit circle",
       "Sine and cosine as two legs of a triangle. Drag past 90\u00b0 and cos goes negative because the adjacent side "
       "turns round."},
      {"Geometry", "assets/experiments/math_pythagoras.wbc", "Pythagoras, as areas",
       "a\u00b2 + b\u00b2 = c\u00b2 was a statement about squares before it was an equation. Drag the corner and the two "
       "small ones always fill the big."},
      {std::nullopt, "assets/experiments/geometry_circle_theorem.wbc", "Angle at the centre",
       "Move P anywhere along the major arc and its angle does not budge, while the centre angle stays at exactly twice "
       "it."},
      {"Probability", "assets/experiments/probability_galton.wbc", "Galton board",
       "Nothing steers a bead toward the middle. There are simply more routes there \u2014 the bell shape is counting, "
       "not force."},
      {"History", "assets/experiments/history_timeline.wbc", "Order the events",
       "Tap two cards to swap them. The years stay hidden until the order is right \u2014 otherwise this is sorting "
       "numbers."},
      {"Sociology", "assets/experiments/sociology_schelling.wbc", "Schelling\u2019s segregation model",
       "Nobody on the board wants a segregated neighbourhood. Ask for 30% of your neighbours to be alike and it "
       "separates anyway, every time."},
      {"Accountancy", "assets/experiments/account_trial_balance.wbc", "Find the missing figure",
       "The amount is arithmetic; the column is understanding. The right figure in the wrong column is a different "
       "mistake, and it says so."},
      {"How a language model works", "assets/experiments/llm_next_token.wbc", "Predicting one token",
       "What Ruvo is doing. Temperature reshapes the distribution \u2014 at 0 it is not more accurate, only more "
       "certain."},
  };
  return entries;
}

namespace {

// Stretches its children to the full width, which the heading's line relies on, and is no taller
// than they are together.
El column(std::vector<El> children, double spacing = 0) {
  return flex({.axis = Axis::vertical, .crossAlign = CrossAlign::stretch, .mainSize = MainSize::min, .spacing = spacing,
               .children = std::move(children)});
}

El intro(const app::MockPalette& p) {
  return column({desk::eyebrow("Experiments \u00b7 proof of concept", p),
                 text("Interactive textbook experiments", {.weight = 700, .size = 24, .color = p.ink}),
                 text("Every card is drawn natively by the app's own UI toolkit \u2014 no web view, no 3D library \u2014 "
                      "so it looks the same on every platform. Each one is the same view a lesson embeds through an "
                      "experiment content block. Everything under a subject heading is written in Wren and shipped as "
                      "bytecode, with no app code of its own.",
                      {.size = 12, .color = p.inkMuted})},
                8);
}

El heading(const std::string& s, const app::MockPalette& p) {
  // A copy is put in capitals for display, while the semantic label below keeps the subject as
  // written.
  std::string upper = s;
  // toupper is undefined for negative values, hence the cast to unsigned char. It works byte by
  // byte, which is enough for the plain ASCII headings used here.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The text keeps its own width and the one-pixel line takes the rest of the row.
  return box({.padding = Insets{0, 18, 0, 14},
              .semanticRole = "heading",
              .semanticLabel = s,
              .child = row({text(upper, {.weight = 700, .size = 11, .letterSpacing = 2.5, .color = p.inkMuted}),
                            expanded(box({.height = 1, .decoration = {.color = p.border()}}))},
                           12, MainAlign::start, CrossAlign::center)});
}

// The list is given no spacing of its own, so the gap between cards is part of each item.
El spaced(El child) { return box({.padding = Insets{0, 0, 0, 22}, .child = std::move(child)}); }

}  // namespace

// With 25 entries in the table, position 0 is the introduction, 1 to 25 are the entries, 26 is the
// gravity simulation and 27 the mesh.
El experimentsPageItem(const app::MockPalette& palette, int position) {
  const auto& entries = experimentCatalogue();
  // Negative positions end here as well, so the index computed below cannot wrap round.
  if (position <= 0) return intro(palette);
  // The size is cast to int so that the comparison is between signed numbers.
  if (position <= static_cast<int>(entries.size())) {
    // Positions of entries start at 1 and the table at 0: position 9 reads index 8, the logic
    // gates, and brings the "Electronics" heading with it.
    const CatalogueEntry& entry = entries[static_cast<size_t>(position - 1)];
    auto view = std::make_shared<WrenExperimentView>();
    view->palette = palette;
    view->assetPath = entry.asset;
    view->title = entry.title;
    view->subtitle = entry.blurb;
    view->width = 400;
    // A heading shares the item of the card it introduces instead of taking a position of its own;
    // otherwise positions and table indexes would drift apart.
    if (!entry.subject) return spaced(view);
    return column({heading(*entry.subject, palette), spaced(view)});
  }
  // The first position after the table. Its heading also covers the mesh, which follows without
  // one.
  if (position == static_cast<int>(entries.size()) + 1) {
    auto sim = std::make_shared<GravityDropSim>();
    sim->palette = palette;
    return column({heading("Renderer proofs", palette), spaced(sim)});
  }
  // Reached by every position past the simulation, so an item count that is too high would repeat
  // the mesh at the end of the page.
  auto mesh = std::make_shared<SoftMeshView>();
  mesh->palette = palette;
  mesh->asset = "assets/experiments/skull.obj";
  mesh->title = "Skull \u2014 SoftMesh 3D renderer";
  mesh->description =
      "A low-poly OBJ mesh, software-rendered: CPU transform + depth-sort + flat shading. Orbit / pan / zoom; toggle "
      "wireframe for the Tier-1 look.";
  return spaced(mesh);
}

El experimentsPage(ExperimentsPageProps p) {
  // The palette is settled once and copied into the builder, which therefore does not depend on
  // `p` when the list asks for an item later.
  const app::MockPalette palette = p.palette ? *p.palette : app::lightPalette;
  // Must equal the number of catalogue entries plus three, for the introduction and the two
  // closing items: 28 for 25 entries. A smaller count would cut items off the end, so it has to
  // change along with the table.
  return lazyColumn({.itemCount = kExperimentsPagePositions,
                     .builder =
                         [palette](int i) {
                           // On a wide window the item is held to 640 and centred; on a narrower
                           // one it can use the width inside the list's padding.
                           return align(Alignment::topCenter(), maxWidth(640, experimentsPageItem(palette, i)));
                         },
                     .estimatedExtent = 600,
                     .padding = {20, 64, 20, 40}});
}

}  // namespace plumo::experiments
