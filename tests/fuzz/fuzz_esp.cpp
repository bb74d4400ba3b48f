// libFuzzer target for the ESP/WinEPR reader: the .par text and the .spc
// bytes from one input, parted by the first NUL byte.  A spectrum the
// reader accepts meets the promises of measured_spectrum.h; it may refuse
// one only with a DataError that names its file and fault.
#include <string>

#include "fuzz_host.h"
#include "measured_spectrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const Split files = split_at(input, std::string(1, '\0'));
    try {
        const pairspec::MeasuredSpectrum s = pairspec::parse_esp(files.first, files.second, "fuzz.par");
        check_spectrum(s);
    } catch (const pairspec::DataError &e) {
        HOST_FUZZ_CHECK(!e.fault.empty() && !e.file.empty(), "a DataError without its file or fault");
    }
    return 0;
}
