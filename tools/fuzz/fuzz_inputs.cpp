// Mutation driver: feeds one reader of the programs with mutated inputs, each run in a child process
// under CPU, time and size limits, and keeps every input that crashes, hangs or makes a sanitizer report.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/fuzz/fuzz_targets.hpp"
#include "tools/fuzz/mutations.hpp"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>

// A single allocation this large is memory eaten: the address sanitizer reports it (and the
// driver keeps the input) instead of the machine running out of memory.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=2048:allocator_may_return_null=0";
}
#endif
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

constexpr int kFindingStatus = 1;
constexpr int kUsageStatus = 2;
constexpr int kDefaultTimeLimit = 10;  // CPU seconds: a run beyond this hangs
constexpr int kWallTimeFactor = 3;     // ... and so does one beyond three times as many seconds
constexpr int kWallTimeMargin = 5;
constexpr rlim_t kMaxWrittenBytes = rlim_t{256} << 20;  // plot files and reports stay far below
#ifndef __SANITIZE_ADDRESS__
constexpr rlim_t kMaxAddressSpace = rlim_t{4} << 30;  // the sanitizer limits single allocations instead
#endif
constexpr int kMaxSavedPerSymptom = 3;  // one symptom at one place is kept this often
constexpr int kMaxSavedOddOutputs = 5;
constexpr std::size_t kMaxPool = 256;      // inputs that reached a message no earlier input reached
constexpr std::size_t kLogExcerpt = 8192;  // bytes of a finding's standard error in its log
constexpr std::size_t kOutputExcerpt = 1 << 16;
constexpr int kRunFolderDepth = 3;  // a mutated "../" output name still lands in the scratch folder

const char* const kUsage =
    "usage: fuzz_inputs READER [--seconds S] [--seed N] [--findings FOLDER] [--time-limit S]\n"
    "                          [--replay FILE [--from-seed K]]\n"
    "  feeds READER mutated inputs for S CPU seconds [60] (the driver's and its runs'), from the\n"
    "  random seed N [1]; an input that crashes, runs over the time limit [10 CPU s] or makes a\n"
    "  sanitizer report is kept in FOLDER [fuzz-findings] with a log beside it. --replay runs the\n"
    "  reader once on FILE, with the other files and arguments of the reader's seed input K [1]\n"
    "  (a kept input's log names its seed). Exit status 1 when an input was kept, 0 otherwise.\n"
    "  readers:\n";

struct Options {
  std::string reader;
  double seconds = 60.0;
  std::uint64_t seed = 1;
  std::string findings = "fuzz-findings";
  int time_limit = kDefaultTimeLimit;
  std::string replay;
  std::size_t from_seed = 1;
};

void print_usage() {
  std::cerr << kUsage;
  // A name of 16 characters or more keeps one blank before its description.
  for (const auto& t : fuzz::targets())
    std::cerr << "    " << t.name << std::string(t.name.size() < 16 ? 16 - t.name.size() : 1, ' ') << t.what
              << '\n';
}

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options o;
  o.reader = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      std::size_t used = 0;
      if (option == "--seconds") {
        o.seconds = std::stod(value, &used);
        if (!(o.seconds >= 0)) return std::nullopt;
      } else if (option == "--seed") {
        o.seed = std::stoull(value, &used);
      } else if (option == "--time-limit") {
        o.time_limit = std::stoi(value, &used);
        if (o.time_limit < 1) return std::nullopt;
      } else if (option == "--findings") {
        o.findings = value;
        used = value.size();
      } else if (option == "--from-seed") {
        o.from_seed = std::stoul(value, &used);
        if (o.from_seed < 1) return std::nullopt;
      } else if (option == "--replay") {
        o.replay = value;
        used = value.size();
      } else {
        return std::nullopt;
      }
      if (used != value.size()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return o;
}

std::string read_file(const fs::path& path, std::size_t limit = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (!in) return text;
  if (limit == std::string::npos)
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  text.resize(limit);
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A message with its numbers blanked, so that inputs reaching the same message compare equal.
std::string message_shape(const std::string& line) {
  std::string shape;
  for (char c : line.substr(0, 100)) shape += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  return shape;
}

// What a run came to: nothing wrong, or the symptom of a crash, a hang or a sanitizer report.
struct Outcome {
  int status = 0;
  std::string symptom;    // empty: no finding
  std::string signature;  // the symptom and its place, to keep only a few inputs of each
  std::string stderr_text;
  fuzz::RunOutput output;
};

std::string first_line_with(const std::string& text, const std::string& marker) {
  for (const auto& line : lines_of(text))
    if (line.find(marker) != std::string::npos) return line;
  return "";
}

// The symptom of a run from how its process ended and what the sanitizers printed.
void classify(int wait_status, int time_limit, Outcome& o) {
  const std::string& err = o.stderr_text;
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    o.status = 128 + sig;
    if (sig == SIGXCPU || sig == SIGKILL) {
      o.symptom = "hang: ran over " + std::to_string(time_limit) + " CPU seconds";
      o.signature = "hang";
    } else if (sig == SIGALRM) {
      o.symptom = "hang: ran over " + std::to_string(kWallTimeFactor * time_limit + kWallTimeMargin) + " s";
      o.signature = "hang";
    } else if (sig == SIGXFSZ) {
      o.symptom = "wrote a file over " + std::to_string(kMaxWrittenBytes >> 20) + " MB";
      o.signature = "file size";
    } else {
      const std::string terminate = first_line_with(err, "terminate called");
      o.symptom =
          std::string("crash: signal ") + strsignal(sig) + (terminate.empty() ? "" : " (" + terminate + ")");
      o.signature = o.symptom;
    }
    return;
  }
  o.status = WEXITSTATUS(wait_status);
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const std::string line = first_line_with(err, marker);
    if (line.empty()) continue;
    const std::string summary = first_line_with(err, "SUMMARY: ");
    o.symptom = "sanitizer: " + (summary.empty() ? line : summary);
    // The place of a run-time error is its file:line:col, before the message with its values.
    const auto at = line.find(": runtime error:");
    o.signature = at == std::string::npos ? o.symptom : line.substr(0, at) + " runtime error";
    return;
  }
}

// A plan or table printed in spite of nonsense: a field overflowed to asterisks, or a
// number that is not one.
bool odd_output(const fuzz::Target& target, const Outcome& o, const fs::path& run_folder) {
  if (o.status != 0 || !o.symptom.empty() || target.program == fuzz::Program::self_check) return false;
  std::string text = o.output.out;
  if (target.program == fuzz::Program::corvan) text += read_file(run_folder / "plan.xml", kOutputExcerpt);
  if (text.find("**") != std::string::npos) {
    // corvan's and meridant's banners and warnings frame themselves with asterisks; a field
    // that overflowed has them next to a digit, a blank or a sign.
    for (const auto& line : lines_of(text)) {
      const auto at = line.find("**");
      if (at == std::string::npos) continue;
      if (line.find("WARNING") != std::string::npos || line.find_first_not_of("* ") == std::string::npos)
        continue;
      return true;
    }
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {" nan", "-nan", " inf", "-inf"}) {
    const auto at = lower.find(word);
    if (at != std::string::npos &&
        (at + std::string(word).size() >= lower.size() ||
         !std::isalpha(static_cast<unsigned char>(lower[at + std::string(word).size()]))))
      return true;
  }
  return false;
}

// The messages an input reached, for keeping inputs that reach new ones as starting points.
std::string reached(const Outcome& o) {
  std::string shape = std::to_string(o.status);
  for (const std::string* text : {&o.output.err, &o.output.out})
    for (const auto& line : lines_of(*text))
      if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
          line.find("STOP") != std::string::npos || (text == &o.output.err && !line.empty()))
        return shape + " " + message_shape(line);
  return shape;
}

class Driver {
 public:
  Driver(const Options& options, const fuzz::Target& target, const fs::path& scratch)
      : options_(options), target_(target), scratch_(scratch), mutator_(options.seed) {
    run_folder_ = scratch_;
    for (int i = 0; i < kRunFolderDepth; ++i) run_folder_ /= "run";
  }

  void make_seeds() {
    const fs::path seed_folder = scratch_ / "seeds";
    fs::create_directories(seed_folder);
    seeds_ = fuzz::make_seeds(target_, seed_folder.string());
    for (std::size_t i = 0; i < seeds_.size(); ++i) pool_.push_back({seeds_[i].input, i});
  }

  // Runs the seeds as they are, then mutated inputs until the CPU budget is spent.
  void fuzz() {
    for (std::size_t i = 0; i < seeds_.size(); ++i) run_one(seeds_[i].input, i, {"the seed as it is"});
    while (cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) < options_.seconds) {
      const auto& base = mutator_.chance(0.5) ? pool_[mutator_.below_or_at(0, seeds_.size() - 1)]
                                              : pool_[mutator_.below_or_at(0, pool_.size() - 1)];
      std::vector<std::string> applied;
      const std::string input = mutator_.mutate(base.input, target_.shape, applied);
      const std::size_t seed = base.seed;
      const Outcome o = run_one(input, seed, applied);
      if (o.symptom.empty() && reached_.insert(reached(o)).second) {
        if (pool_.size() < kMaxPool)
          pool_.push_back({input, seed});
        else
          pool_[mutator_.below_or_at(seeds_.size(), kMaxPool - 1)] = {input, seed};
      }
    }
  }

  // Runs one input with the files and arguments of seed `from_seed` (counted from 1).
  bool replay(const std::string& input, std::size_t from_seed) {
    if (from_seed > seeds_.size()) {
      std::cerr << "fuzz_inputs: " << target_.name << " has " << seeds_.size() << " seed inputs\n";
      return false;
    }
    const Outcome o = run_one(input, from_seed - 1, {"replayed from " + options_.replay});
    std::cout << "exit status " << o.status << (o.symptom.empty() ? "" : ", " + o.symptom) << '\n';
    for (const std::string* text : {&o.output.out, &o.output.err}) {
      const auto lines = lines_of(*text);
      for (std::size_t i = 0; i < lines.size() && i < 20; ++i) std::cout << "  " << lines[i] << '\n';
    }
    return true;
  }

  void summary() const {
    std::cout << "fuzz_inputs: " << target_.name << ": " << inputs_ << " inputs in "
              << static_cast<long>(cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) + 0.5)
              << " CPU s (" << static_cast<long>(cpu_seconds(RUSAGE_CHILDREN) + 0.5) << " s in the runs), "
              << findings_ << " findings, " << saved_ << " inputs kept in " << options_.findings
              << "; exit statuses:";
    for (const auto& [status, count] : statuses_) std::cout << ' ' << status << " x" << count;
    std::cout << "; odd output: " << odd_ << '\n';
  }

  int saved() const { return saved_; }

 private:
  struct PoolEntry {
    std::string input;
    std::size_t seed;
  };

  // The run folder holds the seed's files and the input in the reader's file, nothing else.
  void prepare_run_folder(const fuzz::Seed& seed, const std::string& input) {
    std::error_code ignored;
    fs::remove_all(scratch_ / "run", ignored);
    fs::create_directories(run_folder_, ignored);
    for (const auto& [name, text] : seed.files) write_file(run_folder_ / name, text);
    if (!target_.input_file.empty()) write_file(run_folder_ / target_.input_file, input);
  }

  Outcome run_one(const std::string& input, std::size_t seed_index, const std::vector<std::string>& applied) {
    const fuzz::Seed& seed = seeds_[seed_index];
    prepare_run_folder(seed, input);
    const fs::path stderr_file = scratch_ / "stderr.txt", out_file = scratch_ / "out.txt",
                   err_file = scratch_ / "err.txt";
    std::error_code ignored;
    for (const auto& f : {stderr_file, out_file, err_file}) fs::remove(f, ignored);
    std::cout.flush();
    const pid_t child = fork();
    if (child < 0) {
      std::cerr << "fuzz_inputs: cannot start a run: " << strerror(errno) << '\n';
      std::exit(kUsageStatus);
    }
    if (child == 0) run_child(seed, input, stderr_file, out_file, err_file);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    ++inputs_;
    Outcome o;
    o.stderr_text = read_file(stderr_file, kOutputExcerpt);
    o.output.out = read_file(out_file, kOutputExcerpt);
    o.output.err = read_file(err_file, kOutputExcerpt);
    classify(wait_status, options_.time_limit, o);
    o.output.status = o.status;
    ++statuses_[o.status];
    if (!o.symptom.empty()) {
      ++findings_;
      if (++per_signature_[o.signature] <= kMaxSavedPerSymptom) keep(input, seed_index, applied, o, "");
    } else if (odd_output(target_, o, run_folder_)) {
      if (++odd_ <= kMaxSavedOddOutputs) keep(input, seed_index, applied, o, "odd-output");
    }
    return o;
  }

  [[noreturn]] void run_child(const fuzz::Seed& seed, const std::string& input, const fs::path& stderr_file,
                              const fs::path& out_file, const fs::path& err_file) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int err_fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd < 0 || err_fd < 0) _exit(kUsageStatus);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const rlimit cpu{static_cast<rlim_t>(options_.time_limit), static_cast<rlim_t>(options_.time_limit + 2)};
    const rlimit no_core{0, 0};
    const rlimit written{kMaxWrittenBytes, kMaxWrittenBytes};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_CORE, &no_core);
    setrlimit(RLIMIT_FSIZE, &written);
#ifndef __SANITIZE_ADDRESS__
    const rlimit address_space{kMaxAddressSpace, kMaxAddressSpace};
    setrlimit(RLIMIT_AS, &address_space);
#endif
    alarm(static_cast<unsigned>(kWallTimeFactor * options_.time_limit + kWallTimeMargin));
    if (chdir(run_folder_.c_str()) != 0) _exit(kUsageStatus);
    const fuzz::RunOutput output = fuzz::run_input(target_, seed, input);
    write_file(out_file, output.out.substr(0, kOutputExcerpt));
    write_file(err_file, output.err.substr(0, kOutputExcerpt));
#ifdef __SANITIZE_ADDRESS__
    // Leaks are looked for as at the end of a program, when the sanitizer options ask for it.
    __lsan_do_recoverable_leak_check();
#endif
    std::fflush(nullptr);
    _exit(output.status & 0xff);
  }

  // Keeps the input and a log: what was changed, how the run ended, what it printed.
  void keep(const std::string& input, std::size_t seed_index, const std::vector<std::string>& applied,
            const Outcome& o, const std::string& subfolder) {
    const fs::path folder =
        subfolder.empty() ? fs::path(options_.findings) : fs::path(options_.findings) / subfolder;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const std::string stem =
        target_.name + "-" +
        (options_.replay.empty() ? std::to_string(options_.seed) + "-" + std::to_string(inputs_)
                                 : "replay-" + fs::path(options_.replay).stem().string());
    const fs::path input_path = folder / (stem + ".input");
    if (!write_file(input_path, input)) {
      std::cerr << "fuzz_inputs: cannot write " << input_path.string() << '\n';
      std::exit(kUsageStatus);
    }
    std::ostringstream log;
    log << "reader: " << target_.name << "\ninput: " << input_path.filename().string() << " (" << input.size()
        << " bytes), from seed " << seed_index + 1 << " of the reader\nchanges:";
    for (const auto& a : applied) log << "\n  " << a;
    log << "\nsymptom: " << (o.symptom.empty() ? "odd output" : o.symptom) << "\nexit status: " << o.status;
    if (target_.input_file.empty() && target_.program == fuzz::Program::corvan) {
      log << "\narguments:";
      for (const auto& a : fuzz::arguments_of(target_, seeds_[seed_index], input))
        log << " '" << a.substr(0, 80) << "'";
    } else if (target_.program == fuzz::Program::meridant) {
      log << "\nkeywords:\n"
          << (target_.input_file.empty() ? input.substr(0, 2000) : seeds_[seed_index].keywords);
    }
    log << "\n--- standard output\n"
        << o.output.out.substr(0, kLogExcerpt) << "\n--- standard error\n"
        << o.output.err.substr(0, kLogExcerpt) << "\n--- sanitizers and library\n"
        << o.stderr_text.substr(0, kLogExcerpt) << '\n';
    write_file(folder / (stem + ".log"), log.str());
    if (subfolder.empty()) {
      ++saved_;
      std::cout << "finding: " << target_.name << " input " << inputs_ << ": " << o.symptom << " -> "
                << input_path.string() << std::endl;
    }
  }

  const Options& options_;
  const fuzz::Target& target_;
  fs::path scratch_, run_folder_;
  fuzz::Mutator mutator_;
  std::vector<fuzz::Seed> seeds_;
  std::vector<PoolEntry> pool_;
  std::set<std::string> reached_;
  std::map<std::string, int> per_signature_;
  std::map<int, long> statuses_;
  long inputs_ = 0, findings_ = 0, odd_ = 0;
  int saved_ = 0;
};

// A scratch folder of the driver's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-inputs-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  const fuzz::Target* target = options ? fuzz::find_target(options->reader) : nullptr;
  if (!target) {
    print_usage();
    return kUsageStatus;
  }
  Scratch scratch;
  if (scratch.path().empty()) {
    std::cerr << "fuzz_inputs: cannot make a scratch folder in " << fs::temp_directory_path().string()
              << '\n';
    return kUsageStatus;
  }
  Driver driver(*options, *target, scratch.path());
  try {
    driver.make_seeds();
  } catch (const std::exception& e) {
    std::cerr << "fuzz_inputs: the seeds of " << target->name << " could not be made: " << e.what() << '\n';
    return kUsageStatus;
  }
  if (!options->replay.empty()) {
    std::error_code error;
    if (!fs::is_regular_file(options->replay, error)) {
      std::cerr << "fuzz_inputs: cannot read " << options->replay << '\n';
      return kUsageStatus;
    }
    if (!driver.replay(read_file(options->replay), options->from_seed)) return kUsageStatus;
  } else {
    driver.fuzz();
  }
  driver.summary();
  return driver.saved() > 0 ? kFindingStatus : 0;
}
