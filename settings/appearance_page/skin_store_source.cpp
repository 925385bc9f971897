/*
 * Holds the parts of the adapter that do more than forward a call: relaying the store's signals,
 * naming the frame source being replaced, and mapping a settings field to the store's slice enum.
 */
#include "settings/appearance_page/skin_store_source.h"

#include "settings/store/settings_store.h"

namespace zavo::settings {

SkinStoreSource::SkinStoreSource(std::shared_ptr<SkinStore> store, SettingsStore& settings)
    : store_(std::move(store)), settings_(settings) {
  connect(store_.get(), &SkinService::changed, this, &SkinSource::changed);
  connect(store_.get(), &SkinStore::previewChanged, this, &SkinSource::changed);
}

void SkinStoreSource::chooseFrame(const std::filesystem::path& file) {
  auto name = store_->copySkinSource(file, "frame-source");
  // Without a copied source there is nothing to cut, so the store is not asked to process a frame.
  if (!name) return;
  // A draft that does not decode falls back to the default record's frameSource.
  std::string replacing =
      AppearanceSettings::decode(settings_.draft().value()).value_or(AppearanceSettings{}).frameSource;
  store_->processFrame(*name, replacing, true);
}

void SkinStoreSource::setFrameSlice(SliceField field, double value) {
  using S = AppearanceSettings;
  // The last branch takes whatever is not top, right or bottom, so pass only one of the four slice
  // fields.
  SkinStore::Slice slice = field == &S::frameSliceTop      ? SkinStore::Slice::top
                           : field == &S::frameSliceRight  ? SkinStore::Slice::right
                           : field == &S::frameSliceBottom ? SkinStore::Slice::bottom
                                                           : SkinStore::Slice::left;
  store_->setFrameSlice(slice, value);
}

}  // namespace zavo::settings
