# The fuzz targets, each with the folders of test fixtures that seed it (relative to the source
# tree). Shared by the fuzz build and by the main build, which registers them with CTest.
set(ZAVO_FUZZ_TARGETS
  flat_json settings formula_rules sync_frames handshake mapping cold_words recent_words peers
  userdb_snapshot gguf dict_lines lexicon_lines tsv_stores dicts_parse appearance_record control_requests
  release_feed release_notes theme_meta gallery_catalog model_catalog theme_images settings_backup
  pack_archives)
set(ZAVO_FUZZ_SEEDS_flat_json core/services/tests/data)
set(ZAVO_FUZZ_SEEDS_settings core/services/tests/data tests/fixtures/shared)
set(ZAVO_FUZZ_SEEDS_formula_rules core/logic/formula/tests)
set(ZAVO_FUZZ_SEEDS_dict_lines tests/fixtures/shared)
set(ZAVO_FUZZ_SEEDS_dicts_parse core/services/dicts/tests/seeds tests/fixtures/shared)
set(ZAVO_FUZZ_SEEDS_lexicon_lines tests/fixtures/shared)
set(ZAVO_FUZZ_SEEDS_appearance_record fuzz/seeds/appearance_record)
set(ZAVO_FUZZ_SEEDS_control_requests fuzz/seeds/control_requests)
set(ZAVO_FUZZ_SEEDS_release_feed fuzz/seeds/release_feed)
set(ZAVO_FUZZ_SEEDS_release_notes fuzz/seeds/release_notes)
set(ZAVO_FUZZ_SEEDS_theme_meta fuzz/seeds/theme_meta)
set(ZAVO_FUZZ_SEEDS_gallery_catalog fuzz/seeds/gallery_catalog)
set(ZAVO_FUZZ_SEEDS_model_catalog fuzz/seeds/model_catalog)
set(ZAVO_FUZZ_SEEDS_theme_images fuzz/seeds/theme_images settings/resources/cream-studio/skins)
set(ZAVO_FUZZ_SEEDS_settings_backup fuzz/seeds/settings_backup)
set(ZAVO_FUZZ_SEEDS_pack_archives fuzz/seeds/pack_archives)
# Seconds each target runs in a test run (one at a time); with the replay of the committed
# inputs the whole set stays under two minutes.
set(ZAVO_FUZZ_SECONDS 6)
