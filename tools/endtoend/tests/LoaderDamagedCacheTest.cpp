#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace damaged_cache {

namespace fs = std::filesystem;

// The sample's four tiles, as the run script loads them.
constexpr const char* kDamageBox = "bbox:121.50,25.10,121.53,25.13";

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// A leveldb table ends in a 48-byte footer: the handles (offset and size,
// as varints) of the meta-index and the index block, padded to 40 bytes,
// and an 8-byte magic number. The data blocks come first.
struct TableLayout {
  std::uint64_t index_offset = 0;
  std::uint64_t index_size = 0;
  std::uint64_t footer_offset = 0;
};

bool ReadVarint(const std::string& bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(bytes[at++]);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) {
      return true;
    }
  }
  return false;
}

std::optional<TableLayout> ReadTableLayout(const std::string& bytes) {
  constexpr std::size_t kFooterSize = 48;
  if (bytes.size() < kFooterSize) {
    return std::nullopt;
  }
  TableLayout layout;
  layout.footer_offset = bytes.size() - kFooterSize;
  std::size_t at = layout.footer_offset;
  std::uint64_t meta_offset = 0;
  std::uint64_t meta_size = 0;
  if (!ReadVarint(bytes, at, meta_offset) || !ReadVarint(bytes, at, meta_size) ||
      !ReadVarint(bytes, at, layout.index_offset) || !ReadVarint(bytes, at, layout.index_size) ||
      layout.index_offset + layout.index_size > layout.footer_offset) {
    return std::nullopt;
  }
  return layout;
}

std::string FlipBit(std::string bytes, std::uint64_t offset) {
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x10);
  return bytes;
}

std::string Halved(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

std::string RandomBytes(const std::string& bytes) {
  std::mt19937 random(static_cast<std::uint32_t>(bytes.size()));
  std::string noise(bytes.size(), '\0');
  for (char& c : noise) {
    c = static_cast<char>(random() & 0xFFu);
  }
  return noise;
}

// One damage done to one file of a cache database.
struct Damage {
  std::string name;
  std::string file;  // below the work folder
  std::string bytes;  // what the file holds afterwards
};

// The files of the database in `folder` (relative to `work`) by kind: its
// largest table, its log, its MANIFEST and CURRENT.
std::vector<Damage> DamagesOf(const std::string& work, const std::string& folder) {
  std::vector<Damage> damages;
  std::string table;
  std::string log;
  std::string manifest;
  std::uintmax_t table_size = 0;
  for (const auto& entry : fs::directory_iterator(work + "/" + folder)) {
    const std::string name = entry.path().filename().string();
    const std::string relative = folder + "/" + name;
    if (entry.path().extension() == ".ldb" && entry.file_size() > table_size) {
      table = relative;
      table_size = entry.file_size();
    } else if (entry.path().extension() == ".log" && entry.file_size() > 0) {
      log = relative;
    } else if (name.rfind("MANIFEST-", 0) == 0) {
      manifest = relative;
    }
  }
  const auto add_each = [&](const std::string& kind, const std::string& file, const std::vector<std::uint64_t>& flips) {
    if (file.empty()) {
      ADD_FAILURE() << folder << " has no " << kind;
      return;
    }
    const std::string good = ReadBytes(work + "/" + file);
    for (const std::uint64_t offset : flips) {
      damages.push_back({kind + ", bit flipped at " + std::to_string(offset), file, FlipBit(good, offset)});
    }
    damages.push_back({kind + ", cut to half", file, Halved(good)});
    damages.push_back({kind + ", random bytes", file, RandomBytes(good)});
  };
  if (!table.empty()) {
    const std::string bytes = ReadBytes(work + "/" + table);
    const std::optional<TableLayout> layout = ReadTableLayout(bytes);
    if (!layout) {
      ADD_FAILURE() << table << " has no table footer";
    } else {
      // A data block, the index block, and the footer's index handle.
      add_each("table", table,
               {layout->index_offset / 2, layout->index_offset + layout->index_size / 2, layout->footer_offset + 3});
    }
  } else {
    add_each("table", table, {});
  }
  if (!log.empty()) {
    add_each("log", log, {ReadBytes(work + "/" + log).size() / 2});
  } else {
    add_each("log", log, {});
  }
  if (!manifest.empty()) {
    add_each("MANIFEST", manifest, {ReadBytes(work + "/" + manifest).size() / 2});
  } else {
    add_each("MANIFEST", manifest, {});
  }
  add_each("CURRENT", folder + "/CURRENT", {3});
  return damages;
}

struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
  std::string geojson;
};

}  // namespace damaged_cache

namespace fs = std::filesystem;

// The loader program against the local platform service over the sample
// catalog, with one file of a warm cache damaged between runs.
class LoaderDamagedCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string key = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key, "", error)) << error;
    const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(key);
    ASSERT_TRUE(credentials.has_value());
    localplatform::LocalPlatformSettings settings(*credentials);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    home_ = temp_.Join("profile");
    fs::create_directories(home_ + "/.varnok");
    damaged_cache::WriteBytes(home_ + "/.varnok/credentials.properties",
                              "varnok.access.key.id = " + credentials->key_id +
                                  "\nvarnok.access.key.secret = " + credentials->secret +
                                  "\nvarnok.token.endpoint.url = " + service_->TokenEndpointUrl() + "\n");
  }

  damaged_cache::Run RunLoader(const std::string& group, const std::string& folder) const {
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_LOADER, group, damaged_cache::kDamageBox};
    program.environment =
        std::vector<std::string>{"HOME=" + home_, "VARNOK_DIRECT_ENDPOINT=" + service_->Origin()};
    program.folder = folder;
    program.output_path = folder + "/output.txt";
    damaged_cache::Run run;
    run.exit_code = test::RunChild(program);
    run.output = damaged_cache::ReadBytes(program.output_path);
    run.geojson = damaged_cache::ReadBytes(folder + "/geodata/isa.geojson");
    return run;
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::string home_;
};

TEST_F(LoaderDamagedCacheTest, DamagedFilesNeverChangeTheOutputAndTheNextRunRecovers) {
  const auto start = std::chrono::steady_clock::now();
  // A warm cache, as users have it: a run of each group that the loader
  // turns into GeoJSON, then the clean run every damaged one is held to.
  const std::string warm = temp_.Join("warm");
  fs::create_directories(warm);
  ASSERT_EQ(RunLoader("rendering", warm).exit_code, 0);
  const damaged_cache::Run clean = RunLoader("isa", warm);
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  ASSERT_FALSE(clean.geojson.empty());

  // The databases the loader writes: those that hold tables. (It opens the
  // protected cache too, but only reads it.)
  std::vector<std::string> databases;
  for (const auto& entry : fs::directory_iterator(warm + "/diskcache")) {
    const auto files = fs::directory_iterator(entry.path());
    if (std::any_of(fs::begin(files), fs::end(files),
                    [](const fs::directory_entry& file) { return file.path().extension() == ".ldb"; })) {
      databases.push_back("diskcache/" + entry.path().filename().string());
    }
  }
  ASSERT_FALSE(databases.empty());
  std::sort(databases.begin(), databases.end());

  int index = 0;
  for (const std::string& database : databases) {
    for (const damaged_cache::Damage& damage : damaged_cache::DamagesOf(warm, database)) {
      SCOPED_TRACE(database + ": " + damage.name);
      const std::string folder = temp_.Join("case-" + std::to_string(++index));
      fs::copy(warm, folder, fs::copy_options::recursive);
      fs::remove(folder + "/geodata/isa.geojson");
      damaged_cache::WriteBytes(folder + "/" + damage.file, damage.bytes);

      const damaged_cache::Run damaged = RunLoader("isa", folder);
      if (damaged.exit_code == 0) {
        EXPECT_TRUE(damaged.geojson == clean.geojson) << damaged.output;
      } else {
        // A run that cannot go on says which cache is damaged.
        EXPECT_EQ(damaged.exit_code, 1) << damaged.output;
        const std::string name = fs::path(database).filename().string();
        EXPECT_NE(damaged.output.find(name + ") Cache is damaged"), std::string::npos) << damaged.output;
      }
      const damaged_cache::Run after = RunLoader("isa", folder);
      EXPECT_EQ(after.exit_code, 0) << after.output;
      EXPECT_TRUE(after.geojson == clean.geojson) << after.output;
    }
  }
  std::cout << "[ INFO     ] " << index << " damaged caches, "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
}

}  // namespace
}  // namespace tesk::endtoend
