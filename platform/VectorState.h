// VectorState: clearing the upper halves of the AVX registers before a long loop of our own.
#pragma once

// Qt's hash of a string returns with the upper halves of the AVX registers still in use, and so
// may other library code built for newer processors. Until something clears them, every SSE
// instruction of ours carries a false dependency on them: indexing a saved-headers file ran at
// 160 ns a line instead of 25, and checking it at twice its time. A loop over a large list calls
// this first, and after each such library call inside it. Nothing happens on processors without
// AVX or outside x86-64.
void ClearUpperVectorHalves();
