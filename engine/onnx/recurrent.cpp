// LSTM and GRU, forward, reverse and bidirectional, with sequence lengths, initial states and both layouts.
// The input projection of all time steps is one GEMM; each step adds one GEMM on the hidden state.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/onnx/activation.h"
#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"
#include "engine/onnx/vector_math.h"

namespace plumo::onnx::detail {

namespace {

// Computes LSTM and GRU nodes from checked inputs. Each kernel gets its sizes and a sequence-first
// X from setupOf, then runs the time steps of one direction after the other, and emit returns Y
// and the last states in the layout the node asked for. The general loops update the state buffers
// in place, so what a sequence's last valid step leaves there is its final state. An LSTM with
// constant weights can be prepared ahead by prepareLstmStep, which packs them for lstmPacked; that
// kernel falls back to the general one for larger batches.
struct Activation {
  enum Kind { sigmoid, tanh, relu, hardSigmoid, leakyRelu } kind = sigmoid;
  float alpha = 0, beta = 0;
  float operator()(float v) const {
    switch (kind) {
      // Inside the struct the bare name sigmoid is the enumerator, so the function needs its
      // namespace.
      case sigmoid: return detail::sigmoid(v);
      case tanh: return tanhFast(v);
      case relu: return v > 0 ? v : 0.0f;
      case hardSigmoid: return std::clamp(alpha * v + beta, 0.0f, 1.0f);
      case leakyRelu: return v >= 0 ? v : alpha * v;
    }
    return v;
  }
};

// Returns the functions of all directions in one list, direction after direction: direction d
// starts at 3 * d for an LSTM and at 2 * d for a GRU. A bidirectional node must therefore list
// both sets or none.
std::vector<Activation> activationsOf(const Node& node, const std::vector<std::string>& defaults, int64_t dirs) {
  std::vector<std::string> names = node.getStrings("activations");
  size_t per = defaults.size();
  if (names.empty())
    for (int64_t d = 0; d < dirs; ++d) names.insert(names.end(), defaults.begin(), defaults.end());
  if (names.size() != per * static_cast<size_t>(dirs))
    fail("activations must list " + std::to_string(per * static_cast<size_t>(dirs)) + " functions");
  std::vector<float> alphas = node.getFloats("activation_alpha"), betas = node.getFloats("activation_beta");
  std::vector<Activation> out;
  for (size_t i = 0; i < names.size(); ++i) {
    Activation a;
    const std::string& n = names[i];
    if (n == "Sigmoid") a.kind = Activation::sigmoid;
    else if (n == "Tanh") a.kind = Activation::tanh;
    else if (n == "Relu") a.kind = Activation::relu;
    else if (n == "HardSigmoid") a = {Activation::hardSigmoid, 0.2f, 0.5f};
    else if (n == "LeakyRelu") a = {Activation::leakyRelu, 0.01f, 0};
    else fail("activation " + n + " is not supported");
    // HardSigmoid and LeakyRelu already hold their default coefficients here, and a value from the
    // node replaces them. The other kinds may carry a value too, but operator() does not read it
    // for them.
    if (i < alphas.size()) a.alpha = alphas[i];
    if (i < betas.size()) a.beta = betas[i];
    out.push_back(a);
  }
  return out;
}

// Swaps the first two axes of a rank-3 tensor (between the two layouts).
Tensor swap01(const Tensor& t) {
  const auto& s = t.shape();
  Tensor y(ElementType::f32, {s[1], s[0], s[2]});
  const float* p = t.f32().data();
  float* q = y.f32().data();
  // Whole rows of s[2] values move at once. For shape [2, 3, 4], row (1, 0) goes from offset (1 *
  // 3 + 0) * 4 = 12 to offset (0 * 2 + 1) * 4 = 4.
  for (int64_t a = 0; a < s[0]; ++a)
    for (int64_t b = 0; b < s[1]; ++b) std::copy_n(p + (a * s[1] + b) * s[2], s[2], q + (b * s[0] + a) * s[2]);
  return y;
}

// Sizes and options of one run, filled by setupOf. seq and batch are read after X is brought to
// sequence-first order, so they mean the same in both layouts. lens holds one value in 0..seq per
// batch entry.
struct RnnSetup {
  int64_t seq, batch, inputSize, hidden, dirs;
  bool batchFirst;
  std::string direction;
  Tensor x;  // [seq, batch, input], often sharing the caller's input: read it through a const view
  std::vector<int64_t> lens;
  float clip;
};

// gates is 4 for an LSTM and 3 for a GRU and scales the expected shapes of W, R and B. The kernels
// index these tensors through raw pointers and rely on the shapes having been compared here.
// Initial states and peepholes are checked where they are read.
RnnSetup setupOf(const Node& node, Inputs in, int64_t gates) {
  RnnSetup s;
  const Tensor& x = need(in, 0);
  if (x.rank() != 3) fail("X must have rank 3, got " + formatDims(x.shape()));
  s.batchFirst = node.getInt("layout", 0) != 0;
  s.x = s.batchFirst ? swap01(x) : x;
  s.seq = s.x.shape()[0];
  s.batch = s.x.shape()[1];
  s.inputSize = s.x.shape()[2];
  s.direction = node.getString("direction", "forward");
  if (s.direction != "forward" && s.direction != "reverse" && s.direction != "bidirectional")
    fail("direction " + s.direction + " is not known");
  s.dirs = s.direction == "bidirectional" ? 2 : 1;
  const Tensor& w = need(in, 1);
  const Tensor& r = need(in, 2);
  // Without the attribute the size comes from R. An R of another rank gives 0 here and is then
  // refused by the shape tests below.
  s.hidden = node.getInt("hidden_size", r.rank() == 3 ? r.shape()[2] : 0);
  std::vector<int64_t> wantW{s.dirs, gates * s.hidden, s.inputSize}, wantR{s.dirs, gates * s.hidden, s.hidden};
  if (w.shape() != wantW) fail("W is " + formatDims(w.shape()) + ", expected " + formatDims(wantW));
  if (r.shape() != wantR) fail("R is " + formatDims(r.shape()) + ", expected " + formatDims(wantR));
  // B holds the input biases of all gates followed by the recurrent ones, hence the factor 2: an
  // LSTM with hidden size 16 has 2 * 4 * 16 = 128 values per direction.
  if (has(in, 3) && in[3]->shape() != std::vector<int64_t>{s.dirs, 2 * gates * s.hidden})
    fail("B is " + formatDims(in[3]->shape()) + ", expected " + formatDims(std::vector<int64_t>{s.dirs, 2 * gates * s.hidden}));
  s.lens.assign(static_cast<size_t>(s.batch), s.seq);
  if (has(in, 4)) {
    s.lens = toInts(*in[4]);
    if (static_cast<int64_t>(s.lens.size()) != s.batch) fail("sequence_lens must have one value per batch entry");
    // Length 0 is allowed: such an entry runs no step, its rows of Y stay zero and its final state
    // is its initial state.
    for (int64_t l : s.lens)
      if (l < 0 || l > s.seq) fail("sequence length " + std::to_string(l) + " is out of range");
  }
  s.clip = node.getFloat("clip", 0.0f);
  return s;
}

// Initial state [dirs, batch, hidden] (or batch-first), as [dirs][batch * hidden].
std::vector<float> initialState(Inputs in, size_t i, const RnnSetup& s) {
  // The result is a copy that the kernels overwrite as they step; a missing input means a start
  // from zeros.
  std::vector<float> st(static_cast<size_t>(s.dirs * s.batch * s.hidden), 0.0f);
  if (!has(in, i)) return st;
  Tensor t = *in[i];
  std::vector<int64_t> want = s.batchFirst ? std::vector<int64_t>{s.batch, s.dirs, s.hidden}
                                           : std::vector<int64_t>{s.dirs, s.batch, s.hidden};
  if (t.shape() != want) fail("initial state is " + formatDims(t.shape()) + ", expected " + formatDims(want));
  // After the swap, direction d of batch entry n starts at (d * batch + n) * hidden in both
  // layouts, which is how the kernels address it.
  if (s.batchFirst) t = swap01(t);
  auto v = t.f32();
  std::copy(v.begin(), v.end(), st.begin());
  return st;
}

// Writes Y [seq, dirs, batch, hidden] (or batch-first) and the final states.
void emit(const RnnSetup& s, Tensor yt, std::vector<Tensor>& out, const std::vector<float>& hLast,
          const std::vector<float>* cLast) {
  auto stateTensor = [&](const std::vector<float>& v) {
    Tensor t = Tensor::f32({s.dirs, s.batch, s.hidden}, v);
    return s.batchFirst ? swap01(t) : t;
  };
  // Outputs are filled by position, as far as the node has them. A GRU passes no cell state, so a
  // third output would be left as it is.
  if (!out.empty()) {
    if (s.batchFirst) {
      // [seq, dirs, batch, hidden] -> [batch, seq, dirs, hidden]
      Tensor b(ElementType::f32, {s.batch, s.seq, s.dirs, s.hidden});
      const float* p = yt.f32().data();
      float* q = b.f32().data();
      for (int64_t t = 0; t < s.seq; ++t)
        for (int64_t d = 0; d < s.dirs; ++d)
          for (int64_t n = 0; n < s.batch; ++n)
            std::copy_n(p + ((t * s.dirs + d) * s.batch + n) * s.hidden, s.hidden,
                        q + ((n * s.seq + t) * s.dirs + d) * s.hidden);
      yt = std::move(b);
    }
    out[0] = std::move(yt);
  }
  if (out.size() > 1) out[1] = stateTensor(hLast);
  if (out.size() > 2 && cLast) out[2] = stateTensor(*cLast);
}

// For kernels that keep Y in a flat vector; the tensor is built only when there is an output to
// take it.
void emit(const RnnSetup& s, const std::vector<float>& y, std::vector<Tensor>& out, const std::vector<float>& hLast,
          const std::vector<float>* cLast) {
  emit(s, out.empty() ? Tensor() : Tensor::f32({s.seq, s.dirs, s.batch, s.hidden}, y), out, hLast, cLast);
}

// A limit of 0 means no clipping. Clamping with it would turn every value into 0.
float clipped(float v, float c) { return c > 0 ? std::clamp(v, -c, c) : v; }

// The general LSTM. For each direction, xw receives the input projection plus bias of all time
// steps; each step then copies the rows it needs into gates, adds the recurrent product and runs
// the cell. lstmPacked calls it as well, with the same first eight inputs.
void lstm(const Node& node, Inputs in, std::vector<Tensor>& out) {
  RnnSetup s = setupOf(node, in, 4);
  const int64_t H = s.hidden, N = s.batch, T = s.seq, G = 4 * H;
  std::vector<Activation> acts = activationsOf(node, {"Sigmoid", "Tanh", "Tanh"}, s.dirs);
  bool coupled = node.getInt("input_forget", 0) != 0;
  std::vector<float> h = initialState(in, 5, s), c = initialState(in, 6, s);
  if (has(in, 7) && in[7]->shape() != std::vector<int64_t>{s.dirs, 3 * H}) fail("P has the wrong shape");
  checkScratch(T * s.dirs * N * H);
  checkScratch(T * N * G);
  // Steps past an entry's length write nothing, so their rows of Y keep this zero.
  std::vector<float> y(static_cast<size_t>(T * s.dirs * N * H), 0.0f);
  std::vector<float> xw(static_cast<size_t>(T * N * G)), gates(static_cast<size_t>(N * G));
  const float* px = std::as_const(s.x).f32().data();
  for (int64_t d = 0; d < s.dirs; ++d) {
    const float* w = need(in, 1).f32().data() + d * G * s.inputSize;
    const float* r = need(in, 2).f32().data() + d * G * H;
    // The input and recurrent biases are both added to the same gate sums at every step, so they
    // are joined once and enter through xw.
    std::vector<float> bias(static_cast<size_t>(G), 0.0f);
    if (has(in, 3)) {
      const float* b = in[3]->f32().data() + d * 2 * G;
      for (int64_t k = 0; k < G; ++k) bias[k] = b[k] + b[G + k];
    }
    const float* peep = has(in, 7) ? in[7]->f32().data() + d * 3 * H : nullptr;
    // The GEMM below adds to what xw holds (beta 1), so the bias must be in each row before it
    // runs.
    for (int64_t row = 0; row < T * N; ++row) std::copy(bias.begin(), bias.end(), xw.begin() + row * G);
    sgemm(false, true, T * N, G, s.inputSize, 1.0f, px, s.inputSize, w, s.inputSize, 1.0f, xw.data(), G);
    bool reverse = s.direction == "reverse" || d == 1;
    const Activation &f = acts[d * 3], &g = acts[d * 3 + 1], &hAct = acts[d * 3 + 2];
    const bool plain = !peep && !coupled && s.clip <= 0 && f.kind == Activation::sigmoid &&
                       g.kind == Activation::tanh && hAct.kind == Activation::tanh;
    // These point into h and c themselves, which is how emit later finds the final states there.
    float* hd = h.data() + d * N * H;
    float* cd = c.data() + d * N * H;
    for (int64_t step = 0; step < T; ++step) {
      for (int64_t n = 0; n < N; ++n) {
        int64_t len = s.lens[n];
        // A finished entry keeps its last state. Its row of gates is not refreshed, and the GEMM
        // adds to old contents there, but the cell loop skips the same rows.
        if (step >= len) continue;
        // Running backwards starts at the entry's own last valid step, not at T - 1: with len 3
        // and T 5 the steps read t = 2, 1, 0. Y is written at the same t, so both directions line
        // up in time.
        int64_t t = reverse ? len - 1 - step : step;
        std::copy_n(xw.data() + (t * N + n) * G, G, gates.data() + n * G);
      }
      // This reads the hidden states of the whole batch, so it must come before the cell loop,
      // which overwrites them.
      sgemm(false, true, N, G, H, 1.0f, hd, H, r, H, 1.0f, gates.data(), G);
      for (int64_t n = 0; n < N; ++n) {
        int64_t len = s.lens[n];
        if (step >= len) continue;
        int64_t t = reverse ? len - 1 - step : step;
        const float* gt = gates.data() + n * G;  // order: input, output, forget, cell
        float* hn = hd + n * H;
        float* cn = cd + n * H;
        if (plain) {
          // The usual cell (sigmoid gates, tanh cell, no peepholes or clipping) in a loop without branches.
          lstmCellRow(gt, cn, hn, H);
          std::copy_n(hn, H, y.data() + ((t * s.dirs + d) * N + n) * H);
          continue;
        }
        for (int64_t k = 0; k < H; ++k) {
          float cPrev = cn[k];
          // Peephole weights are ordered input, output, forget. The input and forget gates look at
          // the old cell value and the output gate at the new one, so cNew has to be known before
          // ov.
          float iv = f(clipped(gt[k] + (peep ? peep[k] * cPrev : 0.0f), s.clip));
          // A coupled forget gate is what the input gate leaves over: iv = 0.3 gives fv = 0.7. Its
          // own sums in gt are then not read.
          float fv = coupled ? 1.0f - iv : f(clipped(gt[2 * H + k] + (peep ? peep[2 * H + k] * cPrev : 0.0f), s.clip));
          float cv = g(clipped(gt[3 * H + k], s.clip));
          float cNew = fv * cPrev + iv * cv;
          float ov = f(clipped(gt[H + k] + (peep ? peep[H + k] * cNew : 0.0f), s.clip));
          cn[k] = cNew;
          hn[k] = ov * hAct(cNew);
        }
        std::copy_n(hn, H, y.data() + ((t * s.dirs + d) * N + n) * H);
      }
    }
  }
  emit(s, y, out, h, &c);
}

// The usual LSTM with its weights packed when the plan was prepared (see prepareLstmStep): inputs 8, 9
// and 10 are W and B in the blocked gate order of lstmStepPacked, for both directions at once, and R
// blocked per direction. Each step is one pass over R that ends in the cell.
void lstmPacked(const Node& node, Inputs in, std::vector<Tensor>& out) {
  RnnSetup s = setupOf(node, in, 4);
  // Each batch entry reads all of R once a step here; from three entries on, one GEMM a step, which
  // reads R about twice (packing it, then the product), moves less.
  if (s.batch > 2) {
    // The packed weights sit behind the eight regular inputs, which are all the general kernel
    // reads.
    lstm(node, in.first(8), out);
    return;
  }
  const int64_t H = s.hidden, N = s.batch, T = s.seq;
  // Gp is the hidden size rounded up to whole blocks, times four gates. With a block of 8, H = 10
  // would need 2 blocks and Gp = 2 * 32 = 64. A row of xw holds the directions side by side,
  // direction d from d * Gp on.
  const int64_t Gp = (H + kLstmBlock - 1) / kLstmBlock * 4 * kLstmBlock, width = s.dirs * Gp;
  std::vector<float> h = initialState(in, 5, s), c = initialState(in, 6, s);
  checkScratch(T * s.dirs * N * H);
  checkScratch(T * N * width);
  // The steps write their states straight into Y; rows past a sequence's length stay zero, so only
  // then is Y cleared first.
  const bool everyStep = std::all_of(s.lens.begin(), s.lens.end(), [&](int64_t l) { return l == T; });
  Tensor yt = everyStep ? Tensor::uninitialised(ElementType::f32, {T, s.dirs, N, H})
                        : Tensor(ElementType::f32, {T, s.dirs, N, H});
  float* y = yt.f32().data();
  // The GEMM overwrites every element (beta 0) and the step adds the bias; a matrix-vector product
  // may still scale what is there, so a single row starts from zeros.
  thread_local std::vector<float> xwBuffer;
  float* xw = scratchOf(xwBuffer, T * N * width);
  if (T * N == 1) std::fill(xw, xw + width, 0.0f);
  sgemm(false, true, T * N, width, s.inputSize, 1.0f, std::as_const(s.x).f32().data(), s.inputSize,
        in[8]->f32().data(), s.inputSize, 0.0f, xw, width);
  const float* bias = in[9]->f32().data();
  for (int64_t d = 0; d < s.dirs; ++d) {
    const float* r = in[10]->f32().data() + d * Gp * H;
    bool reverse = s.direction == "reverse" || d == 1;
    // Here each entry runs through its whole sequence before the next one starts, whereas lstm
    // moves all entries forward together.
    for (int64_t n = 0; n < N; ++n) {
      float* hn = h.data() + (d * N + n) * H;
      float* cn = c.data() + (d * N + n) * H;
      // The previous state is first the initial one and then the row of Y just written, so no
      // hidden state is copied between steps. The cell state stays in cn.
      const float* hPrev = hn;
      for (int64_t step = 0; step < s.lens[n]; ++step) {
        int64_t t = reverse ? s.lens[n] - 1 - step : step;
        float* hOut = y + ((t * s.dirs + d) * N + n) * H;
        lstmStepPacked(r, xw + (t * N + n) * width + d * Gp, bias + d * Gp, hPrev, cn, hOut, H);
        hPrev = hOut;
      }
      // After one or more steps the last hidden state lies in Y and has to reach h for emit. An
      // entry of length 0 still has hPrev equal to hn and keeps its initial state.
      if (hPrev != hn) std::copy_n(hPrev, H, hn);
    }
  }
  releaseScratch(xwBuffer);
  emit(s, std::move(yt), out, h, &c);
}

// Gates are ordered update, reset, candidate. By default the reset gate scales the hidden state
// before the candidate's product, so each step needs a second GEMM once the gates are known; with
// linear_before_reset it scales the product, and one GEMM serves all three.
void gru(const Node& node, Inputs in, std::vector<Tensor>& out) {
  RnnSetup s = setupOf(node, in, 3);
  const int64_t H = s.hidden, N = s.batch, T = s.seq, G = 3 * H;
  std::vector<Activation> acts = activationsOf(node, {"Sigmoid", "Tanh"}, s.dirs);
  bool linearBeforeReset = node.getInt("linear_before_reset", 0) != 0;
  std::vector<float> h = initialState(in, 5, s);
  checkScratch(T * s.dirs * N * H);
  checkScratch(T * N * G);
  std::vector<float> y(static_cast<size_t>(T * s.dirs * N * H), 0.0f);
  std::vector<float> xw(static_cast<size_t>(T * N * G)), hr(static_cast<size_t>(N * G)), rh(static_cast<size_t>(N * H));
  const float* px = std::as_const(s.x).f32().data();
  for (int64_t d = 0; d < s.dirs; ++d) {
    const float* w = need(in, 1).f32().data() + d * G * s.inputSize;
    const float* r = need(in, 2).f32().data() + d * G * H;
    // The two halves of B stay apart, unlike in lstm: with linear_before_reset the reset gate also
    // scales the recurrent bias, which would be lost if it were folded into xw.
    std::vector<float> wb(static_cast<size_t>(G), 0.0f), rb(static_cast<size_t>(G), 0.0f);
    if (has(in, 3)) {
      const float* b = in[3]->f32().data() + d * 2 * G;
      std::copy_n(b, G, wb.begin());
      std::copy_n(b + G, G, rb.begin());
    }
    for (int64_t row = 0; row < T * N; ++row) std::copy(wb.begin(), wb.end(), xw.begin() + row * G);
    sgemm(false, true, T * N, G, s.inputSize, 1.0f, px, s.inputSize, w, s.inputSize, 1.0f, xw.data(), G);
    bool reverse = s.direction == "reverse" || d == 1;
    const Activation &f = acts[d * 2], &g = acts[d * 2 + 1];
    float* hd = h.data() + d * N * H;
    for (int64_t step = 0; step < T; ++step) {
      // Recurrent part of the update and reset gates (and, before reset, of the candidate).
      for (int64_t n = 0; n < N; ++n) std::copy(rb.begin(), rb.end(), hr.begin() + n * G);
      sgemm(false, true, N, linearBeforeReset ? G : 2 * H, H, 1.0f, hd, H, r, H, 1.0f, hr.data(), G);
      std::vector<float> z(static_cast<size_t>(N * H)), rg(static_cast<size_t>(N * H));
      for (int64_t n = 0; n < N; ++n) {
        if (step >= s.lens[n]) continue;
        int64_t t = reverse ? s.lens[n] - 1 - step : step;
        const float* xg = xw.data() + (t * N + n) * G;
        for (int64_t k = 0; k < H; ++k) {
          z[n * H + k] = f(clipped(xg[k] + hr[n * G + k], s.clip));
          rg[n * H + k] = f(clipped(xg[H + k] + hr[n * G + H + k], s.clip));
          // Uses the hidden state from before this step; the last loop of the step overwrites it.
          rh[n * H + k] = rg[n * H + k] * hd[n * H + k];
        }
      }
      if (!linearBeforeReset) {
        for (int64_t n = 0; n < N; ++n) std::copy_n(rb.begin() + 2 * H, H, hr.begin() + n * G + 2 * H);
        // The candidate's weights follow the 2 * H rows of the update and reset gates, each of H
        // values, hence the offset 2 * H * H.
        sgemm(false, true, N, H, H, 1.0f, rh.data(), H, r + 2 * H * H, H, 1.0f, hr.data() + 2 * H, G);
      }
      for (int64_t n = 0; n < N; ++n) {
        if (step >= s.lens[n]) continue;
        int64_t t = reverse ? s.lens[n] - 1 - step : step;
        const float* xg = xw.data() + (t * N + n) * G;
        float* hn = hd + n * H;
        for (int64_t k = 0; k < H; ++k) {
          float rec = hr[n * G + 2 * H + k];
          float cand = g(clipped(xg[2 * H + k] + (linearBeforeReset ? rg[n * H + k] * rec : rec), s.clip));
          float zv = z[n * H + k];
          // The update gate sets how much of the old state stays: z = 0.25, candidate 0.8 and old
          // state 0.4 give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
          hn[k] = (1.0f - zv) * cand + zv * hn[k];
        }
        std::copy_n(hn, H, y.data() + ((t * s.dirs + d) * N + n) * H);
      }
    }
  }
  emit(s, y, out, h, nullptr);
}

}  // namespace

// Returns the packed form of the node, or nothing, which leaves the registered kernel in place.
// Unexpected types or shapes also return nothing instead of failing, so setupOf is what reports
// them when the node runs.
std::optional<PreparedStep> prepareLstmStep(const Node& node, Inputs constants) {
  // Only the usual cell: sigmoid gates, tanh cell and output, no peepholes, clipping or coupled gates.
  auto given = [&](size_t i) { return i < node.inputs.size() && !node.inputs[i].empty(); };
  // W and R must be constants. B may be missing, but one computed at run time cannot be packed
  // here. Input 7 holds the peepholes.
  if (!has(constants, 1) || !has(constants, 2) || (given(3) && !has(constants, 3)) || given(7)) return std::nullopt;
  if (node.getFloat("clip", 0.0f) != 0.0f || node.getInt("input_forget", 0) != 0) return std::nullopt;
  if (!node.getFloats("activation_alpha").empty() || !node.getFloats("activation_beta").empty()) return std::nullopt;
  std::vector<std::string> acts = node.getStrings("activations");
  for (size_t i = 0; i < acts.size(); ++i)
    if (acts[i] != (i % 3 == 0 ? "Sigmoid" : "Tanh")) return std::nullopt;
  const Tensor& w = *constants[1];
  const Tensor& r = *constants[2];
  if (w.type() != ElementType::f32 || r.type() != ElementType::f32 || w.rank() != 3 || r.rank() != 3) return std::nullopt;
  const int64_t dirs = r.shape()[0], H = r.shape()[2], I = w.shape()[2];
  const int64_t wantDirs = node.getString("direction", "forward") == "bidirectional" ? 2 : 1;
  if (dirs != wantDirs || node.getInt("hidden_size", H) != H || r.shape()[1] != 4 * H || w.shape()[0] != dirs ||
      w.shape()[1] != 4 * H || acts.size() % 3 != 0 || (!acts.empty() && acts.size() != 3 * static_cast<size_t>(dirs)))
    return std::nullopt;
  const Tensor* b = has(constants, 3) ? constants[3] : nullptr;
  if (b && (b->type() != ElementType::f32 || b->shape() != std::vector<int64_t>{dirs, 8 * H})) return std::nullopt;

  // Row (gate g, unit k) of the ONNX weights goes to position (k / B) * 4B + g * B + k % B.
  constexpr int64_t B = kLstmBlock;
  const int64_t Gp = (H + B - 1) / B * 4 * B;
  // With a block of 8, the forget gate (g = 2) of unit 9 would land at 9 / 8 * 32 + 2 * 8 + 9 % 8
  // = 49.
  auto at = [&](int64_t g, int64_t k) { return k / B * 4 * B + g * B + k % B; };
  // When H is not a multiple of the block, the last block has positions for units that do not
  // exist; nothing is copied there and they stay zero.
  Tensor pw(ElementType::f32, {dirs * Gp, I}), pb(ElementType::f32, {dirs * Gp}), pr(ElementType::f32, {dirs, Gp, H});
  const float* sw = w.f32().data();
  const float* sr = r.f32().data();
  float* dw = pw.f32().data();
  float* db = pb.f32().data();
  float* dr = pr.f32().data();
  for (int64_t d = 0; d < dirs; ++d)
    for (int64_t g = 0; g < 4; ++g)
      for (int64_t k = 0; k < H; ++k) {
        const int64_t src = (d * 4 + g) * H + k, dst = at(g, k);
        std::copy_n(sw + src * I, I, dw + (d * Gp + dst) * I);
        // lstmPacked passes one bias per gate and unit to the step, so both halves of B are summed
        // here. Without B the sums stay zero.
        if (b) db[d * Gp + dst] = b->f32()[static_cast<size_t>(d * 8 * H + g * H + k)] +
                                  b->f32()[static_cast<size_t>(d * 8 * H + 4 * H + g * H + k)];
        // Block k / B holds, for each input j, its 4B gate weights in a row.
        float* block = dr + d * Gp * H + (k / B) * H * 4 * B;
        for (int64_t j = 0; j < H; ++j) block[j * 4 * B + g * B + k % B] = sr[src * H + j];
      }
  // The order and the 8 must match lstmPacked, which reads W, B and R at inputs 8, 9 and 10.
  return PreparedStep{lstmPacked, {std::move(pw), std::move(pb), std::move(pr)}, 8};
}

// lstmPacked has no entry here, since it needs the extra inputs that prepareLstmStep supplies.
void registerRecurrent(std::map<std::string, Kernel>& t) {
  t["LSTM"] = lstm;
  t["GRU"] = gru;
}

}  // namespace plumo::onnx::detail
