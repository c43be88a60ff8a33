// The scan store and the readers of outside files: a save in the steady state (300 records in
// the scans file, one image falling out), reading a full scans file, and a question to the
// device file, small or of 100 MB.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/foundation/device_settings.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/testing/temporary_device.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/parsed_analysis.h"
#include "targets/scanvex/sample_handler.h"

namespace {

namespace fs = std::filesystem;
namespace keys = scanvex::BroadcastConstants;
using ravo::foundation::URL;

class Store : public scanvex::SampleHandler {
 public:
  using SampleHandler::loadExistingScanRecords;
  using SampleHandler::persistScanRecord;
  using SampleHandler::scansDirectoryURL;
  using SampleHandler::scansMetadataURL;
};

// An offer as the recogniser reads one: a few hundred characters.
scanvex::ParsedAnalysis offer(int index) {
  std::string raw =
      "配達リクエスト\n出前館\n¥1,200\n2.5km 15分\n受取: 東京都千代田区丸の内1-9-1 グラントウキョウ"
      "ノースタワー 1F\n配達先: 東京都中央区八重洲2-1-1\n報酬 ¥980 + インセンティブ ¥220\n"
      "承諾する 拒否する #" +
      std::to_string(index);
  return scanvex::ParsedAnalysis("food", "出前館", 1200, 2.5, 15,
                                 "¥1,200 2.5km 15分 #" + std::to_string(index), raw, "sig", 2500);
}

// A store whose scans file holds 300 records, each naming an image file of its own.
class FullStore {
 public:
  FullStore() {
    directory_ = store_->scansDirectoryURL()->filePath();
    for (int i = 0; i < 300; ++i) save();
  }
  void save() {
    const fs::path image = directory_ / ("image-" + std::to_string(next_++) + ".jpg");
    std::ofstream(image, std::ios::binary) << "jpeg";
    store_->persistScanRecord(offer(next_), URL::fileURL(image).absoluteString());
  }
  Store& store() { return *store_; }

 private:
  ravo::testing::TemporaryDevice device_{"ravo-bench"};
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  fs::path directory_;
  int next_ = 0;
};

// One save with 300 records in place: read, insert, trim (one image deleted), pretty-print,
// write atomically, apply the directory limit.
void BM_SaveInTheSteadyState(benchmark::State& state) {
  FullStore full;
  for (auto _ : state) full.save();
}
BENCHMARK(BM_SaveInTheSteadyState)->Unit(benchmark::kMillisecond);

// Reading and parsing a scans file of 300 records, as both readers do.
void BM_ReadThreeHundredRecords(benchmark::State& state) {
  FullStore full;
  const URL file = *full.store().scansMetadataURL();
  state.counters["bytes"] = static_cast<double>(fs::file_size(file.filePath()));
  for (auto _ : state) {
    auto records = full.store().loadExistingScanRecords(file);
    if (records.size() != 300) state.SkipWithError("the scans file did not read back");
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_ReadThreeHundredRecords)->Unit(benchmark::kMillisecond);

// One question to the device file, as the location service asks four for every upload.
void BM_DeviceSetting(benchmark::State& state) {
  const auto padding = static_cast<std::size_t>(state.range(0));
  ravo::testing::TemporaryDevice device{"ravo-bench"};
  device.writeDeviceFile(R"({"location": {"servicesEnabled": true, "authorization": 4}, "pad": ")" +
                         std::string(padding, 'x') + "\"}");
  // Left alone for more than a second, as a device file that nobody is editing is.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (auto _ : state) benchmark::DoNotOptimize(ravo::foundation::deviceSetting("location"));
}
BENCHMARK(BM_DeviceSetting)->Arg(0)->Arg(100 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
