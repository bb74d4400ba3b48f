#include "fit_input.h"

#include <cstdio>
#include <filesystem>

#include "config_json.h"
#include "data_check.h"

namespace pairspec {

std::vector<SpectrumSource> spectrum_sources(const FitArguments &args, const std::vector<fit::SpectrumEntry> &listed,
                                             const char *block_key) {
    std::vector<SpectrumSource> out;
    if (!listed.empty()) {
        if (!args.data_paths.empty())
            throw InputRefused(args.config_path + ": the fit block lists its spectra (\"" + block_key +
                               "\"): give no DATA on the command line, or leave the list out");
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(args.config_path).parent_path();
        for (const fit::SpectrumEntry &e : listed) {
            const fs::path p(e.file);
            out.push_back({e, p.is_absolute() || folder.empty() ? p.string() : (folder / p).string()});
        }
        return out;
    }
    if (args.data_paths.empty())
        throw InputRefused(args.config_path + ": no DATA given, and the fit block lists no \"spectra\" or \"series\"");
    for (std::size_t k = 0; k < args.data_paths.size(); ++k) {
        fit::SpectrumEntry e;
        e.name = std::to_string(k + 1);
        e.file = args.data_paths[k];
        out.push_back({e, args.data_paths[k]});
    }
    return out;
}

fit::FitDocument with_settings(const fit::FitDocument &doc, const fit::SpectrumEntry &entry) {
    fit::FitDocument d = doc;
    for (const auto &item : entry.settings.items()) d.config[item.key()] = item.value();
    return d;
}

MeasuredSpectrum read_source(const FitArguments &args, const fit::FitDocument &doc, const SpectrumSource &source,
                             bool named) {
    const std::string who = named ? "spectrum " + source.entry.name + ": " : "";
    ReadOptions read;
    if (source.entry.field_unit) read.field_unit = source.entry.field_unit;
    else if (!args.field_unit.empty()) read.field_unit = field_unit_named(args.field_unit);
    else read.field_unit = doc.field_unit;
    if (source.entry.columns) {
        read.columns = source.entry.columns;
    } else if (!args.columns.empty()) {
        int f = 0, i = 0;
        char end = 0;
        if (std::sscanf(args.columns.c_str(), "%d,%d%c", &f, &i, &end) != 2 || f < 1 || i < 1 || f == i)
            throw InputRefused("--columns " + args.columns +
                               ": give two different column numbers F,I counted from 1, e.g. --columns 2,3");
        read.columns = std::pair{f, i};
    }
    if (source.entry.slice) read.slice = source.entry.slice;
    else if (args.slice >= 0) read.slice = static_cast<std::size_t>(args.slice);
    MeasuredSpectrum data;
    try {
        data = read_measured_spectrum(source.path, read);
    } catch (const DataError &e) {
        throw InputRefused(who + e.what());
    }
    try {
        fit::check_data_against(with_settings(doc, source.entry), data, args.threads);
    } catch (const fit::FitError &e) {
        if (e.key == "data") throw InputRefused(source.path + ": " + who + e.what());
        throw;
    }
    return data;
}

}  // namespace pairspec
