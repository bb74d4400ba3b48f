// libFuzzer target for the BES3T reader: descriptor text and data bytes
// from one input.  The descriptor runs to the first NUL byte, the data file
// after it; a "#XGF#" in the data part ends the data there, and what
// follows is the .XGF axis file.  A dataset the reader accepts meets the
// promises of measured_spectrum.h; it may refuse one only with a DataError.
#include <string>

#include "fuzz_host.h"
#include "measured_spectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const Split files = split_at(input, std::string(1, '\0'));
    const Split axis = split_at(files.second, "#XGF#");
    try {
        const pairspec::MeasuredSpectrum s =
            pairspec::parse_bes3t(files.first, axis.first, axis.found ? &axis.second : nullptr, "fuzz.DSC");
        check_spectrum(s);
    } catch (const pairspec::DataError &e) {
        HOST_FUZZ_CHECK(!e.fault.empty() && !e.file.empty(), "a DataError without its file or fault");
    }
    return 0;
}
