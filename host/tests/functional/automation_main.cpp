#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "run.h"

namespace {

// "--name=<whole number>" into `value`; false when `arg` is another option.
bool number_option(std::string_view arg, std::string_view name, long long& value)
{
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    auto digits = arg.substr(name.size() + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc {} || end != digits.data() + digits.size() || value < 0) {
        std::fprintf(stderr, "tolmi: %.*s takes a whole number\n", static_cast<int>(name.size()), name.data());
        std::exit(2);
    }
    return true;
}

}

// The test build of the host: as the shipped program, with automation allowed. Benchmarks may
// tune the SQL service from the command line (the shipped program takes no such option):
// --sql-answers-in-flight=<bytes all answers on their way to the page may hold>.
int main(int argc, char** argv)
{
    std::size_t answers_in_flight = tolmi::max_answers_in_flight;
    for (int i = 1; i < argc; ++i) {
        long long value = 0;
        if (number_option(argv[i], "--sql-answers-in-flight", value))
            answers_in_flight = static_cast<std::size_t>(value);
    }
    auto seams = tolmi::default_run_seams({ tolmi::AutomationMode::On });
    seams.make_builder = [answers_in_flight](tolmi::AppContext const& context) {
        return tolmi::default_app_builder(context, answers_in_flight);
    };
    return tolmi::run_main_routine([&] { tolmi::run(seams); });
}
