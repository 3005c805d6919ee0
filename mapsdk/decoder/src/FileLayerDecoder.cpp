/*
 * Decodes a file layer once, in the constructor, and then hands out file contents by name. A
 * failed decode leaves layer_ null, which IsValid reports and GetFile answers with null.
 */
#include "mapsdk/decoder/FileLayerDecoder.h"

#include <google/protobuf/arena.h>

#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {

namespace {
constexpr const char* kFileLayerDecoderLogTag = "FileLayerDecoder";
using FileLayer = com::varnok::platform::schema::quellan::v1::layers::FileLayer;
}  // namespace

class FileLayerDecoder::FileLayerDecoderImpl {
 public:
  FileLayerDecoderImpl(const void* data, int size) {
    // Only a null pointer stops here; size 0 with a non-null pointer goes on to the parser.
    if (data == nullptr) {
      TESK_LOG_WARNING(kFileLayerDecoderLogTag, "Failed to decode layer. Empty data.");
      return;
    }
    arena_ = std::make_shared<google::protobuf::Arena>();
    auto* message = google::protobuf::Arena::CreateMessage<FileLayer>(arena_.get());
    // A negative size is never a payload.
    if (size < 0 || !message->ParseColumnar(static_cast<const char*>(data), size)) {
      TESK_LOG_WARNING(kFileLayerDecoderLogTag, "Failed to decode layer");
      return;
    }
    // Set only after a full parse, so a non-null layer_ is the sign of success. It shares
    // ownership of the arena that holds the message.
    layer_ = std::shared_ptr<const FileLayer>(arena_, message);
  }
  virtual ~FileLayerDecoderImpl() = default;

  bool IsValid() const { return layer_ != nullptr; }

  // Searches in payload order, so the first of two files with the same name wins. The result
  // points into the decoded message and must not be used after this decoder is destroyed.
  const std::string* GetFile(const std::string& name) const {
    if (!layer_) {
      TESK_LOG_WARNING(kFileLayerDecoderLogTag, "The layer is not decoded. Can not get the file: %s", name.c_str());
      return nullptr;
    }
    for (const auto& file : layer_->files()) {
      if (file.name() == name) {
        return &file.content();
      }
    }
    TESK_LOG_WARNING(kFileLayerDecoderLogTag, "Can not find the file: %s", name.c_str());
    return nullptr;
  }

 private:
  std::shared_ptr<google::protobuf::Arena> arena_;
  std::shared_ptr<const FileLayer> layer_;
};

FileLayerDecoder::FileLayerDecoder(const void* data, int size)
    : impl_(std::make_unique<FileLayerDecoderImpl>(data, size)) {}
FileLayerDecoder::~FileLayerDecoder() = default;

bool FileLayerDecoder::IsValid() const { return impl_->IsValid(); }

const std::string* FileLayerDecoder::GetFile(const std::string& name) const { return impl_->GetFile(name); }

}  // namespace quellan::decoder
