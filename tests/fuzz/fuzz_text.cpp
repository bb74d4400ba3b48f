// libFuzzer target for the text and CSV reader.  The first byte picks the
// field unit given by the caller (none, mT or G); the rest is the file.  A
// file the reader accepts meets the promises of measured_spectrum.h (and
// its fields are finite); it may refuse one only with a DataError.
#include <optional>
#include <string>

#include "fuzz_host.h"
#include "measured_spectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::optional<pairspec::FieldUnit> unit;
    if (data[0] % 3 == 1) unit = pairspec::FieldUnit::mT;
    if (data[0] % 3 == 2) unit = pairspec::FieldUnit::G;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    try {
        const pairspec::MeasuredSpectrum s = pairspec::parse_text_spectrum(text, "fuzz.txt", unit);
        check_spectrum(s);
        for (double y : s.intensity) HOST_FUZZ_CHECK(std::isfinite(y), "intensity %g", y);
    } catch (const pairspec::DataError &e) {
        HOST_FUZZ_CHECK(!e.fault.empty() && !e.file.empty(), "a DataError without its file or fault");
    }
    return 0;
}
