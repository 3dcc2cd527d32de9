"""st.reconstruct(bin=N): the slice of the binned sinograms at the binned
centre, the bytes of sinoview slice --bin for one sinogram; a stack binned
in layers too; bad values refused naming bin."""
import numpy as np
import pytest
import sinotools as st

RNG = np.random.default_rng(11)
S = RNG.random((45, 66))            # 66 columns: bin 4 drops the last two
STACK = RNG.random((5, 45, 64))     # 5 layers: bin 2 makes 2, bin 4 makes 1


def binned_columns(rows, n):
    """Column means of groups of n, as the library sums them: left to right."""
    width = rows.shape[-1] // n * n
    total = rows[..., 0:width:n].copy()
    for i in range(1, n):
        total = total + rows[..., i:width:n]
    return total / n


@pytest.mark.parametrize("n", [2, 4])
def test_single_sinogram_bins_its_columns(n):
    centre = 31.7
    got = st.reconstruct(S, centre, bin=n, jobs=1)
    want = st.reconstruct(binned_columns(S, n), (centre + 0.5) / n - 0.5, jobs=1)
    assert got.shape == (66 // n, 66 // n)
    assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("n", [2, 4])
def test_stack_bins_adjacent_layers(n):
    layers = STACK.shape[0] // n
    groups = [binned_columns(STACK[k * n + i], n) for k in range(layers) for i in range(n)]
    means = []
    for k in range(layers):
        total = np.zeros_like(groups[0])
        for i in range(n):
            total = total + groups[k * n + i]
        means.append(total / n)
    centres = [30.0 + k for k in range(layers)]
    got = st.reconstruct(STACK, centres, bin=n, size=12)
    want = st.reconstruct(np.stack(means), [(c + 0.5) / n - 0.5 for c in centres], size=12)
    assert got.shape == (layers, 12, 12)
    assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("value", [0, 1, 3, 8, -2, 2.0, "2", True])
def test_other_values_are_refused(value):
    with pytest.raises(ValueError, match=r"^bin takes 2, 4 or None, not "):
        st.reconstruct(S, 30.0, bin=value)


def test_too_small_for_the_bin():
    with pytest.raises(ValueError, match=r"^bin 4: a sinogram of shape .* holds no group of 4"):
        st.reconstruct(STACK[:3], 30.0, bin=4)
    # The centre is checked on the full row.
    with pytest.raises(ValueError, match=r"^centre 70 lies off the row of 66 pixels"):
        st.reconstruct(S, 70.0, bin=2)
