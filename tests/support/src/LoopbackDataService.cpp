#include "tests/support/LoopbackDataService.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/core/utils/JsonWriter.h"
#include "tests/support/PercentDecode.h"

namespace tesk::test {
namespace {

using Segments = std::vector<std::string>;
using Query = std::vector<std::pair<std::string, std::string>>;

// The path's segments after `base`, each percent-decoded.
Segments SplitPath(std::string_view path, std::string_view base) {
  Segments segments;
  if (path.substr(0, base.size()) != base) {
    return segments;
  }
  path.remove_prefix(base.size());
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
    }
    const std::size_t end = std::min(path.find('/'), path.size());
    segments.push_back(PercentDecode(path.substr(0, end)));
    path.remove_prefix(end);
  }
  return segments;
}

Query ParseQuery(const std::string& target) {
  Query query;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) {
    return query;
  }
  std::string_view rest = std::string_view(target).substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    const std::size_t equal = std::min(pair.find('='), pair.size());
    query.emplace_back(PercentDecode(pair.substr(0, equal)),
                       equal < pair.size() ? PercentDecode(pair.substr(equal + 1)) : std::string());
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return query;
}

// Writes the members of a partition list as the metadata service does.
class PartitionsWriter {
 public:
  std::string Write(const std::vector<LoopbackDataService::Partition>& partitions) {
    writer_.StartObject();
    writer_.Key("partitions");
    writer_.StartArray();
    for (const auto& partition : partitions) {
      writer_.StartObject();
      Member("checksum", partition.checksum);
      Member("compressedDataSize", partition.compressed_data_size);
      Member("dataHandle", std::optional<std::string>(partition.data_handle));
      Member("dataSize", partition.data_size);
      Member("crc", partition.crc);
      Member("partition", std::optional<std::string>(partition.id));
      Member("version", partition.version);
      writer_.EndObject();
    }
    writer_.EndArray();
    writer_.EndObject();
    return std::string(buffer_.GetString(), buffer_.GetSize());
  }

 private:
  void Member(const char* name, const std::optional<std::string>& value) {
    if (value) {
      writer_.Key(name);
      writer_.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
    }
  }
  void Member(const char* name, const std::optional<std::int64_t>& value) {
    if (value) {
      writer_.Key(name);
      writer_.Int64(*value);
    }
  }

  tesk::json::StringBuffer buffer_;
  tesk::json::Writer writer_{buffer_};
};

std::string PartitionsJson(const std::vector<LoopbackDataService::Partition>& partitions) {
  return PartitionsWriter().Write(partitions);
}

LoopbackAnswer JsonAnswer(std::string body) {
  return LoopbackAnswer(200, std::move(body)).Header("Content-Type", "application/json");
}

}  // namespace

struct LoopbackDataService::State {
  std::mutex mutex;
  std::optional<std::int64_t> latest;
  std::string versions = R"({"versions":[]})";
  std::string compatibles = R"({"versions":[]})";
  std::map<std::string, std::vector<Partition>> partitions;
  std::map<std::pair<std::string, std::string>, std::string> blobs;
  std::map<std::tuple<std::string, std::string, std::int32_t>, std::string> quad_trees;
  struct Scripted {
    LoopbackAnswer answer;
    std::shared_ptr<const Gate> hold;
  };
  std::map<std::string, std::deque<Scripted>> scripts;
  std::size_t chunk_size = 0;

  std::optional<Scripted> TakeScripted(const std::string& path) {
    const auto it = scripts.find(path);
    if (it == scripts.end() || it->second.empty()) {
      return std::nullopt;
    }
    Scripted scripted = std::move(it->second.front());
    it->second.pop_front();
    return scripted;
  }

  LoopbackAnswer Shape(LoopbackAnswer answer) const {
    if (chunk_size != 0) {
      answer.Chunked(chunk_size);
    }
    return answer;
  }

  LoopbackAnswer Metadata(const RecordedRequest& request, const Segments& path) {
    if (path == Segments{"versions", "latest"}) {
      return latest ? JsonAnswer(R"({"version":)" + std::to_string(*latest) + "}")
                    : LoopbackAnswer(404, "no latest version");
    }
    if (path == Segments{"versions"}) {
      return JsonAnswer(versions);
    }
    if (path == Segments{"versions", "compatibles"} && request.method == "POST") {
      return JsonAnswer(compatibles);
    }
    if (path.size() == 3 && path[0] == "layers" && path[2] == "partitions") {
      const auto it = partitions.find(path[1]);
      return it == partitions.end() ? LoopbackAnswer(404, "unknown layer") : JsonAnswer(PartitionsJson(it->second));
    }
    return LoopbackAnswer(404, "no such metadata route");
  }

  LoopbackAnswer QueryService(const RecordedRequest& request, const Segments& path) {
    if (path.size() == 3 && path[0] == "layers" && path[2] == "partitions") {
      const auto it = partitions.find(path[1]);
      if (it == partitions.end()) {
        return LoopbackAnswer(404, "unknown layer");
      }
      std::vector<Partition> found;
      for (const auto& [name, value] : ParseQuery(request.target)) {
        if (name != "partition") {
          continue;
        }
        for (const auto& partition : it->second) {
          if (partition.id == value) {
            found.push_back(partition);
          }
        }
      }
      return JsonAnswer(PartitionsJson(found));
    }
    // layers/{L}/[versions/{v}/]quadkeys/{root}/depths/{d}
    const std::size_t at = path.size() == 8 ? 4 : 2;
    if ((path.size() == 6 || (path.size() == 8 && path[2] == "versions")) && path[0] == "layers" &&
        path[at] == "quadkeys" && path[at + 2] == "depths") {
      std::int32_t depth = 0;
      try {
        depth = std::stoi(path[at + 3]);
      } catch (...) {
        return LoopbackAnswer(400, "bad depth");
      }
      const auto it = quad_trees.find({path[1], path[at + 1], depth});
      return it == quad_trees.end() ? LoopbackAnswer(404, "no index") : JsonAnswer(it->second);
    }
    return LoopbackAnswer(404, "no such query route");
  }

  LoopbackAnswer Blob(const Segments& path) {
    if (path.size() == 4 && path[0] == "layers" && path[2] == "data") {
      const auto it = blobs.find({path[1], path[3]});
      return it == blobs.end() ? LoopbackAnswer(404, "no such blob") : LoopbackAnswer(200, it->second);
    }
    return LoopbackAnswer(404, "no such blob route");
  }
};

LoopbackDataService::LoopbackDataService(std::string catalog)
    : lookup_(server_), catalog_(std::move(catalog)), state_(std::make_shared<State>()) {
  lookup_.SetResourceAnswer(catalog_, LoopbackLookupService::ListAnswer({
                                          {"metadata", "v1", ServiceUrl("metadata"), {}},
                                          {"query", "v1", ServiceUrl("query"), {}},
                                          {"blob", "v1", ServiceUrl("blob"), {}},
                                      }));
  const auto install = [this](const std::string& service) {
    const std::string base = "/" + service + "/v1";
    server_.Route(base + "/*", [state = state_, service, base](const RecordedRequest& request) {
      std::unique_lock<std::mutex> lock(state->mutex);
      if (auto scripted = state->TakeScripted(request.path)) {
        lock.unlock();
        if (scripted->hold) {
          scripted->hold->Wait();
        }
        return std::move(scripted->answer);
      }
      const Segments path = SplitPath(request.path, base);
      if (service == "metadata") {
        return state->Shape(state->Metadata(request, path));
      }
      if (service == "query") {
        return state->Shape(state->QueryService(request, path));
      }
      return state->Shape(state->Blob(path));
    });
  };
  install("metadata");
  install("query");
  install("blob");
}

LoopbackDataService::~LoopbackDataService() { server_.Stop(); }

client::TeskClientSettings LoopbackDataService::Settings(std::shared_ptr<http::Network> network) const {
  client::TeskClientSettings settings;
  settings.network_request_handler = std::move(network);
  settings.retry_settings.initial_backdown_period = 10;
  settings.lookup_endpoint_provider = [endpoint = lookup_.Endpoint()](const std::string&) { return endpoint; };
  return settings;
}

std::string LoopbackDataService::ServiceUrl(const std::string& service) const {
  return server_.Url("/" + service + "/v1");
}

void LoopbackDataService::SetLatestVersion(std::optional<std::int64_t> version) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->latest = version;
}

void LoopbackDataService::SetVersionsBody(std::string json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->versions = std::move(json);
}

void LoopbackDataService::SetCompatiblesBody(std::string json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->compatibles = std::move(json);
}

void LoopbackDataService::AddPartition(const std::string& layer, Partition partition) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->partitions[layer].push_back(std::move(partition));
}

void LoopbackDataService::SetBlob(const std::string& layer, const std::string& data_handle, std::string bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->blobs[{layer, data_handle}] = std::move(bytes);
}

void LoopbackDataService::SetQuadTree(const std::string& layer, const std::string& root, std::int32_t depth,
                                      std::string json) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->quad_trees[{layer, root, depth}] = std::move(json);
}

void LoopbackDataService::SetChunkSize(std::size_t size) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->chunk_size = size;
}

void LoopbackDataService::Script(const std::string& path, std::vector<LoopbackAnswer> answers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& queue = state_->scripts[path];
  for (auto& answer : answers) {
    queue.push_back({std::move(answer), nullptr});
  }
}

void LoopbackDataService::ScriptHeld(const std::string& path, LoopbackAnswer answer,
                                     std::shared_ptr<const Gate> hold) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->scripts[path].push_back({std::move(answer), std::move(hold)});
}

std::string LoopbackDataService::PartitionsBody(const std::string& layer) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->partitions.find(layer);
  return PartitionsJson(it == state_->partitions.end() ? std::vector<Partition>() : it->second);
}

std::string LoopbackDataService::BlobBody(const std::string& layer, const std::string& data_handle) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->blobs.find({layer, data_handle});
  return it == state_->blobs.end() ? std::string() : it->second;
}

std::vector<RecordedRequest> LoopbackDataService::Requests(const std::string& service) const {
  return server_.RequestsBelow("/" + service + "/v1");
}

}  // namespace tesk::test
