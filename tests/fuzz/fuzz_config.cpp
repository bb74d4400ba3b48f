// libFuzzer target for the configuration reader: any text.  A document it
// accepts must survive the round trip through config_document (written out
// and read again, it gives the same document), and the reader may refuse a
// document only with a ConfigError.
#include <string>

#include "config_json.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    pairspec::Config config;
    try {
        config = pairspec::parse_config(text);
    } catch (const pairspec::ConfigError &) {
        return 0;
    }
    const std::string written = pairspec::config_document(config);
    pairspec::Config again;
    try {
        again = pairspec::parse_config(written);
    } catch (const pairspec::ConfigError &e) {
        HOST_FUZZ_CHECK(false, "the written document is refused: %s\n%s", e.what(), written.c_str());
    }
    const std::string rewritten = pairspec::config_document(again);
    HOST_FUZZ_CHECK(rewritten == written, "the round trip changed the document:\n%s\n%s", written.c_str(),
                    rewritten.c_str());
    return 0;
}
