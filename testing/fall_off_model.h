// The fall-off as the models of the tests and the reference write it, apart
// from the module's own: the shown value drops by at most one decay per call
// from what the slot showed last; 0 last time shows the peak as it is.
#pragma once

namespace model {

inline float fallOff(float peak, float prev, float decay) {
    const float delta = peak - prev;
    if (prev != 0.0f && -decay > delta) return prev - decay;
    return peak;
}

}  // namespace model
