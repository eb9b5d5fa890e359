// wavcompare: compares two renders of the same module by players that
// differ in interpolation, ramps and levels, so not bit for bit: song length,
// and correlations that show whether the same notes sound at the same
// times, independent of phase and gain.
//
//   wavcompare A.wav B.wav
//
// Prints: length_a_ms=.. length_b_ms=.. length_diff_ms=.. envelope=.. spectrum=..
//   envelope: Pearson correlation of the 20 ms RMS envelopes;
//   spectrum: mean correlation of 4096-point log-magnitude spectra up to
//             4 kHz (where the notes are; above it players differ most, by
//             their interpolation), over frames where both renders sound.
//             Every fourth frame is compared.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// An empty mono or a rate of 0 means nothing was read. Samples keep the 16-bit scale, about -32768
// to 32767, which the loudness limit in main relies on.
struct Wav {
    std::vector<float> mono; // (left + right) / 2
    int rate = 0;
};

// Builds the value from the last byte down, since the low byte comes first: bytes 44 AC give
// 0xAC44, which is 44100. The cast to an unsigned byte stops a negative char from filling the
// higher bits with ones. The caller must make sure at + n lies within b.
std::uint32_t le(const std::string& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Walks the RIFF chunks and returns at the first data chunk, so the fmt chunk has to come before
// it. On failure wav may already hold a rate.
bool readWav(const char* path, Wav& wav)
{
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return false;
    int channels = 0, bits = 0;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        std::size_t size = le(b, at + 4, 4);
        std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            channels = static_cast<int>(le(b, body + 2, 2));
            wav.rate = static_cast<int>(le(b, body + 4, 4));
            bits = static_cast<int>(le(b, body + 14, 2));
        } else if (id == "data") {
            // If no fmt chunk came first, both values are still 0 and the file is refused here.
            if (bits != 16 || channels < 1)
                return false;
            // A data size that runs past the end of the file is cut to what is there, and the loop
            // below drops an incomplete last frame.
            std::size_t end = std::min(b.size(), body + size);
            std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
            for (std::size_t p = body; p + frameBytes <= end; p += frameBytes) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += static_cast<std::int16_t>(le(b, p + 2 * c, 2));
                wav.mono.push_back(sum / channels);
            }
            return true;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of size 5
        // takes 6 bytes.
        at = body + size + (size & 1);
    }
    return false;
}

// Subtracting the means and dividing by both spreads removes offset and gain, so a louder copy
// still gives 1. The longer input's tail is ignored. Fewer than two values, or an input that does
// not vary, gives 0 instead of a division by zero.
double pearson(const std::vector<double>& a, const std::vector<double>& b)
{
    std::size_t n = std::min(a.size(), b.size());
    if (n < 2)
        return 0;
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// In-place radix-2 transform without scaling; the size must be a power of two.
void fft(std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    // Puts the input in bit-reversed order, with j counting as i does but from the top bit down:
    // for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. The test i < j swaps each pair once; a second swap
    // would undo the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points, so the
    // passes must run from short to long.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wn *= w) {
                auto u = x[i + k];
                auto v = x[i + k + len / 2] * wn;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// Energy is summed before the window is applied, so main can judge loudness by the samples
// themselves. Positions past the end of s count as silence.
std::vector<double> spectrum(const std::vector<float>& s, std::size_t from, std::size_t n, double& energy)
{
    std::vector<std::complex<double>> x(n);
    energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann window fades the block to zero at its edges, so that cutting through a note
        // does not smear it over all bins.
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        double v = from + i < s.size() ? s[from + i] : 0.0;
        energy += v * v;
        x[i] = v * w;
    }
    fft(x);
    // With n = 4096 this is 371 bins, each about 10.8 Hz wide at 44100 Hz.
    std::vector<double> out(n * 4000 / 44100);
    // The logarithm keeps a few strong peaks from deciding the correlation alone, and log1p maps
    // an empty bin to 0.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::log1p(std::abs(x[i]));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wavcompare A.wav B.wav\n");
        return 2;
    }
    Wav a, b;
    if (!readWav(argv[1], a) || !readWav(argv[2], b) || a.rate != b.rate || a.rate <= 0) {
        std::fprintf(stderr, "wavcompare: cannot read both files as 16-bit PCM at one rate\n");
        return 2;
    }
    // At 44100 Hz this is 882 frames.
    const std::size_t window = static_cast<std::size_t>(a.rate) / 50;
    std::vector<double> ea, eb;
    for (std::size_t i = 0; i + window <= std::min(a.mono.size(), b.mono.size()); i += window) {
        double sa = 0, sb = 0;
        for (std::size_t k = i; k < i + window; ++k) {
            sa += a.mono[k] * a.mono[k];
            sb += b.mono[k] * b.mono[k];
        }
        ea.push_back(std::sqrt(sa / window));
        eb.push_back(std::sqrt(sb / window));
    }
    const std::size_t n = 4096;
    double sum = 0;
    int frames = 0;
    // An RMS of 100 on the 16-bit scale; energy is a sum and not a mean, hence the factor n.
    const double quiet = 100.0 * 100.0 * n;
    for (std::size_t i = 0; i + n <= std::min(a.mono.size(), b.mono.size()); i += 4 * n) {
        double energyA, energyB;
        auto sa = spectrum(a.mono, i, n, energyA);
        auto sb = spectrum(b.mono, i, n, energyB);
        if (energyA < quiet || energyB < quiet)
            continue;
        sum += pearson(sa, sb);
        ++frames;
    }
    double la = 1000.0 * static_cast<double>(a.mono.size()) / a.rate;
    double lb = 1000.0 * static_cast<double>(b.mono.size()) / b.rate;
    std::printf("length_a_ms=%.1f length_b_ms=%.1f length_diff_ms=%.1f envelope=%.4f spectrum=%.4f\n", la, lb,
                std::fabs(la - lb), pearson(ea, eb), frames ? sum / frames : 0.0);
    return 0;
}
