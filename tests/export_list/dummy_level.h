// DummyLevel: answers "1" whatever its one parameter text says.
#pragma once

#include "queries/query.h"
#include "text/number_text.h"

namespace dummy_level {

inline HRESULT answer(const QueryCall& call) {
    writeText(call.text, "1");
    return S_OK;
}

}  // namespace dummy_level

inline constexpr Query DummyLevelQuery = {"Error", dummy_level::answer};
