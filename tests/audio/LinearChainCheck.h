#pragma once

#include <string>

namespace soundtest {

// Python for a numpy check script (put it first): check_linear_chain(cap,
// ref, skip, n) asks that a captured output (frames x 2, floats) carries a
// reference decode through a linear chain without gaps: from the first
// frame with sound on, n frames hold no run of silence longer than 32
// frames, and from `skip` on each channel is coherent with the reference
// (which ignores the chain's gains and phase) from 20 Hz to 17 kHz.
// Returns the first frame with sound.
inline const std::string kLinearChainCheck = R"PY(
import numpy as np
def check_linear_chain(cap, ref, skip, n):
    first = np.nonzero(np.any(cap != 0, axis=1))[0][0]
    play = cap[first:first + n]
    assert len(play) == n, (len(cap), first, n)
    silent = np.all(play == 0, axis=1).astype(np.int8)
    edges = np.diff(np.concatenate(([0], silent, [0])))
    runs = np.nonzero(edges == -1)[0] - np.nonzero(edges == 1)[0]
    assert runs.size == 0 or runs.max() <= 32, runs.max()
    for c in range(2):
        x, y = ref[skip:n, c], play[skip:n, c]
        size = 4096
        window = np.hanning(size)
        sxx = syy = sxy = 0
        for s in range(0, len(x) - size, size // 2):
            fx, fy = np.fft.rfft(window * x[s:s + size]), np.fft.rfft(window * y[s:s + size])
            sxx, syy, sxy = sxx + abs(fx) ** 2, syy + abs(fy) ** 2, sxy + np.conj(fx) * fy
        f = np.fft.rfftfreq(size, 1 / 44100.0)
        band = (f >= 20) & (f <= 17000)
        coherence = abs(sxy[band]) ** 2 / (sxx[band] * syy[band])
        assert coherence.min() > 0.9 and coherence.mean() > 0.99, (c, coherence.min(), coherence.mean(), np.argmax(abs(np.fft.rfft(y[:8192]))) * 44100 / 8192, np.sqrt(np.mean(y**2)))
    return first
)PY";

} // namespace soundtest
