// Result file "Zc<suffix>.mat" and the Matlab level-4 / text matrix dumps.
#pragma once
