"""sinotools: sinograms, rotation centres, stripe removal and reconstruction
from tomography scans, with numpy arrays in and out.

Positions and centres in detector pixels (pixel i at position i), angles in
degrees, sinogram values in attenuation ln(I0/(P-D)), slices in attenuation
per pixel. A sinogram is (shots, width); a stack (layers, shots, width).
"""
import os
from typing import Iterable, Literal, Optional, Sequence, SupportsIndex, Tuple, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

ArrayLike = npt.ArrayLike
Float32Array = npt.NDArray[np.float32]
Float64Array = npt.NDArray[np.float64]
# Whole numbers: int, numpy's integers, anything with __index__.
Whole = SupportsIndex


class Scan:
    """A scan directory, opened as sinobatch opens it (output.log, the dark image)."""

    def __init__(self, path: Union[str, os.PathLike], edition: Literal["block", "large", "stream"] = "block",
                 head: str = "q", dark: str = "dark.img", blackarea: Optional[Whole] = None) -> None: ...
    @property
    def width(self) -> int:
        """Detector pixels per row."""
    @property
    def rows(self) -> int:
        """Layers: whole rows of the dark image."""
    @property
    def shots(self) -> int:
        """Projections per sinogram."""
    @property
    def path(self) -> str: ...
    @property
    def edition(self) -> str: ...
    @property
    def head(self) -> str: ...
    @property
    def dark(self) -> str: ...
    def sinogram(self, layer: Whole, jobs: Optional[Whole] = None) -> Float64Array:
        """float64 (shots, width): sinobatch's s%04d.sin of the layer."""
    def sinograms(self, layers: Iterable[Whole], dtype: Union[str, type, np.dtype] = "float32",
                  jobs: Optional[Whole] = None, memory: Union[Whole, str, None] = None) -> np.ndarray:
        """(len(layers), shots, width), float32 (the tiff/hdf5 values) or float64."""


class CentreDetails(TypedDict):
    centre: float
    confidence: float
    metric: float
    runner_up: float
    range: Tuple[float, float]
    wedge_radius: float
    not_finite: int
    warnings: list[str]


@overload
def find_centre(sinogram: ArrayLike, details: Literal[False] = False,
                range: Optional[Tuple[float, float]] = None, arc: float = 180.0) -> float: ...
@overload
def find_centre(sinogram: ArrayLike, details: Literal[True],
                range: Optional[Tuple[float, float]] = None, arc: float = 180.0) -> CentreDetails: ...


class CentreFit(TypedDict):
    layer: npt.NDArray[np.int32]
    part_centre: Float64Array
    centre: Float64Array
    confidence: Float64Array
    fit: Float64Array
    residual: Float64Array
    used: npt.NDArray[np.bool_]
    fitted: bool
    ends: Tuple[Tuple[int, float], Tuple[int, float]]
    tilt: float
    intercept: float


def fit_centres(scan: Scan, layers: Optional[Iterable[Whole]] = None, jobs: Optional[Whole] = None,
                memory: Union[Whole, str, None] = None) -> CentreFit:
    """Every layer's refined centre and the robust line through them (centres.csv)."""


def remove_rings(sinogram: ArrayLike, *, jobs: Optional[Whole] = None, small: Optional[Whole] = None,
                 large: Optional[Whole] = None, threshold: float = 3.0, no_dead: bool = False,
                 no_large: bool = False, no_sorting: bool = False) -> Float64Array:
    """Stripe removal of --rings: a new float64 array of the input's shape."""


def reconstruct(sinogram: ArrayLike, centre: Union[float, Sequence[float]], size: Optional[Whole] = None,
                filter: Literal["ramp", "shepp-logan", "cosine", "hann"] = "ramp", arc: float = 180.0,
                method: Literal["fast", "direct"] = "fast", jobs: Optional[Whole] = None,
                outside: Literal["zero", "keep"] = "zero",
                bin: Optional[Literal[2, 4]] = None) -> Float32Array:
    """float32 (N, N) slice, or (layers, N, N) for a stack; attenuation per pixel."""


class SinogramInfo(TypedDict):
    width: int
    shots: int
    layer: Optional[int]
    centre: Optional[float]
    centre_source: str
    source: str
    arc: float


@overload
def read_sinogram(path: Union[str, os.PathLike], layer: Optional[Whole] = None, width: Optional[Whole] = None,
                  arc: Optional[float] = None, info: Literal[False] = False) -> Float64Array: ...
@overload
def read_sinogram(path: Union[str, os.PathLike], layer: Optional[Whole] = None, width: Optional[Whole] = None,
                  arc: Optional[float] = None, *, info: Literal[True]) -> Tuple[Float64Array, SinogramInfo]: ...
