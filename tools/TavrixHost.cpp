// tavrix-host: loads a built plug-in (VST3 bundle or VST2 library) without a display, lists
// its parameters, sets them, renders a WAV file or a generated demo signal through it, and
// prints the output's peak, true peak and loudness. Also saves and restores host states.
#include "tools/AudioMeasures.h"
#include "tools/HeadlessHost.h"
#include "tools/TestSignals.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const usage =
    "usage: tavrix-host PLUGIN [options]\n"
    "  PLUGIN                 a .vst3 bundle or a VST2 shared library\n"
    "  --list                 list the parameters: index, id, name, value, default, text\n"
    "  --set P=V              set parameter P (id, name or index) to the normalised value V\n"
    "  --set-text P=TEXT      set parameter P from a text in its own units (VST3 only)\n"
    "  --preset FILE          hand the preset file (preset XML) to the plug-in as its state\n"
    "  --load-state FILE      restore a host state saved by --save-state\n"
    "  --save-state FILE      save the host state at the end\n"
    "  --print-state          print the plug-in's own state text at the end\n"
    "  --input WAV            render this file (default: a generated demo signal)\n"
    "  --demo SECONDS         length of the demo signal (default 10)\n"
    "  --rate HZ              sample rate of the demo signal (default 48000)\n"
    "  --block N              block size (default 512)\n"
    "  --output WAV           write the rendered output (32-bit float WAV)\n"
    "  --no-process           load, set, list and save only\n";

// Formats without regard to the locale, so the decimal separator is always a point: -0.5 with two
// decimals gives "-0.50". Infinity, the level of silence, is handled apart, and a number too long
// for the buffer becomes "?".
std::string fixed(double value, int decimals) {
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc{} ? std::string(text, result.ptr) : std::string("?");
}

// The whole text must be a number: "0.5" passes, while "0.5dB", " 0.5", "+0.5" and an empty text
// fail. The locale plays no part, so "0,5" fails too.
bool parseNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc{} && result.ptr == end;
}

// Binary mode keeps state bytes unchanged on platforms that translate line ends.
bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Replaces an existing file. A file that could not be opened needs no test of its own, because the
// stream is then already in a failed state when it is returned.
bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Silence shows as "-inf" in all three figures, since both the decibel conversion and the loudness
// give minus infinity for it.
void printMeasures(const char* label, const Signal& signal, double sampleRate) {
    std::cout << label << ": peak " << fixed(toDecibels(samplePeak(signal)), 2) << " dBFS, true peak "
              << fixed(toDecibels(truePeak(signal)), 2) << " dBTP, loudness "
              << fixed(integratedLoudness(signal, sampleRate), 2) << " LUFS\n";
}

// The command line after parsing. An empty string means that the option was not given, so no
// separate flags are needed for the file options.
struct Options {
    std::string plugin;
    bool list = false;
    // Pairs of parameter and value in command-line order. When a parameter is named twice in one
    // list, the later value is applied last and stays.
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::pair<std::string, std::string>> textSets;
    std::string preset, loadState, saveState, input, output;
    bool printState = false;
    bool process = true;
    double demoSeconds = 10.0;
    double rate = 48000.0;
    int block = 512;
};

// Splits at the first equals sign, so the value may contain more of them: "a=b=c" gives "a" and
// "b=c". "gain=" is accepted with an empty value, while "=1" is refused for lack of a name.
bool splitAssignment(const std::string& text, std::pair<std::string, std::string>& out) {
    const auto at = text.find('=');
    if (at == std::string::npos || at == 0)
        return false;
    out = {text.substr(0, at), text.substr(at + 1)};
    return true;
}

// Stops at the first problem. False with an empty error means that help was asked for, which main
// tells apart from a mistake by the missing message.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it as an option. The value is not inspected, so it may start with a dash, as in a
        // file name "-x.wav".
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--set" || arg == "--set-text") {
            std::pair<std::string, std::string> assignment;
            if (!value(v) || !splitAssignment(v, assignment)) {
                // Keeps the "needs a value" message when the argument was missing altogether, and
                // gives the form only when a value was there but could not be split.
                error = error.empty() ? arg + " wants P=V" : error;
                return false;
            }
            (arg == "--set" ? options.sets : options.textSets).push_back(assignment);
        } else if (arg == "--preset") {
            if (!value(options.preset))
                return false;
        } else if (arg == "--load-state") {
            if (!value(options.loadState))
                return false;
        } else if (arg == "--save-state") {
            if (!value(options.saveState))
                return false;
        } else if (arg == "--print-state") {
            options.printState = true;
        } else if (arg == "--input") {
            if (!value(options.input))
                return false;
        } else if (arg == "--output") {
            if (!value(options.output))
                return false;
        } else if (arg == "--no-process") {
            options.process = false;
        } else if (arg == "--demo" || arg == "--rate" || arg == "--block") {
            double number = 0.0;
            // Zero and negative numbers are refused for all three options, since a length, a rate
            // and a block size have to be positive.
            if (!value(v) || !parseNumber(v, number) || number <= 0.0) {
                error = arg + " wants a positive number";
                return false;
            }
            if (arg == "--demo")
                options.demoSeconds = number;
            else if (arg == "--rate")
                options.rate = number;
            else
                options.block = static_cast<int>(number);
        } else if (arg == "--help" || arg == "-h") {
            return false;
        } else if (!arg.empty() && arg[0] != '-' && options.plugin.empty()) {
            options.plugin = arg;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (options.plugin.empty() && error.empty())
        error = "no plug-in given";
    return error.empty();
}

// Carries out the session in a fixed order: read the input, load the plug-in, restore state, set
// parameters, prepare, list, render, save. Returns the process exit code, 1 after the first
// failure with its reason on the error stream.
int run(const Options& options) {
    Signal input;
    double rate = options.rate;
    std::string error;
    // Read before loading because the file's own sample rate replaces the one from the options,
    // and the plug-in is created and prepared with it. A 44100 Hz file is thus rendered at 44100
    // even with --rate 96000. With --no-process the file is not opened.
    if (options.process && !options.input.empty() && !readWavFile(options.input, input, rate, error)) {
        std::cerr << error << "\n";
        return 1;
    }

    auto host = HeadlessHost::load(options.plugin, error, rate, options.block);
    if (!host) {
        std::cerr << error << "\n";
        return 1;
    }

    // State comes before the single parameters, so that --set can adjust a restored state. When
    // both a host state and a preset are given, the preset is applied second.
    if (!options.loadState.empty()) {
        std::string bytes;
        if (!readFile(options.loadState, bytes)) {
            std::cerr << "cannot read " << options.loadState << "\n";
            return 1;
        }
        host->setState(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    if (!options.preset.empty()) {
        std::string text;
        if (!readFile(options.preset, text)) {
            std::cerr << "cannot read " << options.preset << "\n";
            return 1;
        }
        host->setPluginStateText(text);
    }
    // These go before the text settings, so a parameter given both ways ends with the value from
    // its text.
    for (const auto& [name, text] : options.sets) {
        const int index = host->findParameter(name);
        double value = 0.0;
        // An unknown parameter and a malformed number end in the same message. The value's range
        // is not checked here.
        if (index < 0 || !parseNumber(text, value)) {
            std::cerr << "cannot set " << name << " to " << text << "\n";
            return 1;
        }
        host->setParameter(index, static_cast<float>(value));
    }
    for (const auto& [name, text] : options.textSets) {
        const int index = host->findParameter(name);
        if (index < 0 || !host->setParameterFromText(index, text)) {
            std::cerr << "cannot set " << name << " from text " << text << "\n";
            return 1;
        }
    }

    // The plug-in's controller picks host values up on its message-thread timer.
    if (!options.sets.empty() || !options.textSets.empty())
        HostSession::runMessageLoop(100);

    // Comes after state and parameters so that a latency depending on them is known when the line
    // below prints it.
    host->prepare(rate, options.block);
    std::cout << "plug-in: " << host->pluginName() << " " << host->version() << " by "
              << host->manufacturerName() << " (" << host->formatName() << ", " << host->category() << "), "
              << host->numInputChannels() << " in, " << host->numOutputChannels() << " out, latency "
              << host->latencySamples() << " samples\n";

    // Listed after all settings, so the values shown are those in force for rendering.
    if (options.list) {
        for (const HostedParameter& p : host->parameters()) {
            std::cout << p.index << "\t" << p.id << "\t" << p.name << "\t" << fixed(p.value, 4) << "\t"
                      << fixed(p.defaultValue, 4) << "\t" << p.text
                      << (p.isHostBypass ? "\t(host bypass)" : "") << "\n";
        }
    }

    if (options.process) {
        // Empty when no input file was named. The demo signal is made at the same rate the plug-in
        // was prepared for.
        if (input.empty())
            input = makeDemoSignal(rate, options.demoSeconds);
        // A single block size is repeated to the end, and the last block is shorter when the
        // length is not a multiple: 1000 frames in blocks of 512 give 512 and 488.
        const Signal output = host->processSignal(input, {options.block});
        printMeasures("input", input, rate);
        printMeasures("output", output, rate);
        if (!options.output.empty() && !writeWavFile(options.output, output, rate, error)) {
            std::cerr << error << "\n";
            return 1;
        }
    }

    // Both kinds of state are taken after rendering, so they include anything the plug-in changed
    // while processing.
    if (options.printState)
        std::cout << host->getPluginStateText() << "\n";
    if (!options.saveState.empty()) {
        const auto state = host->getState();
        if (!writeFile(options.saveState, state.data(), state.size())) {
            std::cerr << "cannot write " << options.saveState << "\n";
            return 1;
        }
    }
    host->release();
    return 0;
}

} // namespace

// Exit code 0 means success, 1 a failure while running and 2 a command line that was not carried
// out, which includes a request for help.
int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        if (!error.empty())
            std::cerr << "tavrix-host: " << error << "\n";
        std::cerr << usage;
        return 2;
    }
    // Created only after the options are accepted, so a usage message needs no JUCE set-up. It
    // must outlive the host, which run destroys before it returns.
    HostSession session;
    int result = run(options);
    return result;
}
