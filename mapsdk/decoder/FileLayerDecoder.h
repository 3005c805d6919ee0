#pragma once

#include <memory>
#include <string>

namespace quellan::decoder {

/// Decodes one file layer payload at construction and serves its files by
/// name. Used from one thread.
class FileLayerDecoder {
 public:
  FileLayerDecoder(const void* data, int size);
  virtual ~FileLayerDecoder();
  FileLayerDecoder(const FileLayerDecoder&) = delete;
  FileLayerDecoder& operator=(const FileLayerDecoder&) = delete;

  /// Whether the payload decoded.
  bool IsValid() const;
  /// The content of the first file named `name`, owned by the decoder; null
  /// when there is none.
  const std::string* GetFile(const std::string& name) const;

  class FileLayerDecoderImpl;

 private:
  std::unique_ptr<FileLayerDecoderImpl> impl_;
};

}  // namespace quellan::decoder
