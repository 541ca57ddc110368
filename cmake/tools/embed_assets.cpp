// Build-time tool: turns a built front-end folder into the asset table.
//   embed_assets <dist-folder> <out.cpp> <out.bin>
// Every file is Brotli-compressed into out.bin; out.cpp holds the table of
// keys, offsets and sizes and pulls out.bin in with the assembler's .incbin.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves a file with the same content untouched: the build then sees an
// unchanged table and neither recompiles nor relinks.
static void write_if_changed(const fs::path& p, const std::string& content) {
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) == content.size() && read_file(p) == content) return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

static std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <dist> <out.cpp> <out.bin>\n";
        return 2;
    }
    fs::path dist = argv[1];
    fs::path out_cpp = argv[2];
    fs::path out_bin = argv[3];

    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    struct Item {
        std::string key;
        std::size_t offset, size, raw_size;
    };
    std::vector<Item> items;
    std::string blob;
    for (auto& f : files) {
        std::string raw = read_file(f);
        std::string key = "/" + fs::relative(f, dist).generic_string();
        std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
        if (cap == 0) cap = raw.size() + 1024;
        std::string packed(cap, '\0');
        std::size_t packed_size = cap;
        if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const uint8_t*>(raw.data()),
                                   &packed_size, reinterpret_cast<uint8_t*>(packed.data()))) {
            std::cerr << "compression failed: " << f << "\n";
            return 1;
        }
        items.push_back({key, blob.size(), packed_size, raw.size()});
        blob.append(packed.data(), packed_size);
    }

    write_if_changed(out_bin, blob);
    std::ostringstream cpp;
    cpp << "// Generated from the built front end; do not edit.\n"
        << "#include \"shell/asset_table.h\"\n\n"
        << "__asm__(\".section .rodata\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \"quorvel_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << fs::absolute(out_bin).string() << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n"
        << "extern \"C\" const unsigned char quorvel_asset_blob[];\n\n"
        << "namespace quorvel::shell {\n"
        << "namespace {\n"
        << "struct Row { const char* key; std::size_t key_len; std::size_t offset; std::size_t size; std::size_t raw_size; };\n"
        << "const Row kRows[] = {\n";
    for (auto& it : items)
        cpp << "    {" << c_string(it.key) << ", " << it.key.size() << ", " << it.offset << ", " << it.size << ", "
            << it.raw_size << "},\n";
    if (items.empty()) cpp << "    {\"\", 0, 0, 0, 0},\n";
    cpp << "};\n"
        << "}  // namespace\n\n"
        << "std::vector<AssetEntry> embedded_assets() {\n"
        << "    std::vector<AssetEntry> out;\n"
        << "    out.reserve(" << items.size() << ");\n"
        << "    for (const Row& r : kRows) {\n"
        << "        if (r.key_len == 0) continue;\n"
        << "        out.push_back(AssetEntry{std::string_view(r.key, r.key_len), quorvel_asset_blob + r.offset, r.size, r.raw_size, true});\n"
        << "    }\n"
        << "    return out;\n"
        << "}\n\n"
        << "}  // namespace quorvel::shell\n";
    write_if_changed(out_cpp, cpp.str());
    std::cout << "embedded " << items.size() << " assets, " << blob.size() << " bytes compressed\n";
    return 0;
}
