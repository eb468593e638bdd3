// DummyLevel: answers "1" whatever its one parameter text says.
#include "queries/query.h"
#include "text/number_text.h"

namespace {

HRESULT answer(const QueryCall& call) {
    writeText(call.text, "1");
    return S_OK;
}

}  // namespace

extern const Query DummyLevelQuery = {"Error", answer};
