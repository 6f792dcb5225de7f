#pragma once

// The JSON layer: exact readers and writers for the launcher's records.
//
// Describe a record once and read it from text or from a parsed value, and write it compact or indented:
//
//   #include "json/json.h"
//   namespace my {
//   struct Peer { std::string host; std::uint16_t port = 0; std::optional<std::string> note; };
//   const json::Record<Peer>& json_record(json::Tag<Peer>) {   // found by argument-dependent lookup
//     static const auto r = json::Record<Peer>("Peer")           // messages say "struct Peer"
//         .field("host", &Peer::host)                            // required
//         .field("port", &Peer::port)                            // u16 from the member type
//         .field("note", &Peer::note, json::absent_none);        // absent key: none; null: none
//     return r;
//   }
//   }
//   json::Result<my::Peer> a = json::parse<my::Peer>(text);          // strict, errors " at line L column C"
//   json::Result<my::Peer> b = json::from_value<my::Peer>(std::move(parsed));  // nlohmann::json, no position
//   std::string c = json::to_compact(peer);                        // {"host":"h","port":1,"note":null}
//   std::string d = json::to_pretty(peer);                         // two-space indent, ": "
//
// Scalars work the same way: json::from_value<std::uint32_t>(std::move(v)) fails with
// "invalid type: string \"x\", expected u32" or "invalid value: integer `-1`, expected u32".
//
// Field options: json::required (default), json::absent_none (absent key gives an empty value; in array form
// the element is still required), json::defaulted / json::default_to(v) (absent key or missing trailing
// array element takes the default; a null never does), json::omit_when_none (writers leave the key out when
// the optional holds nothing). Enumerations: declare `const json::EnumInfo<E>& json_enum(json::Tag<E>)`.
// Special readers: pass a codec type, `.field<MyCodec>("key", &T::member)`; see record.h for its shape and
// TextReader::read_any / ValueReader::read_any for reading one value of any kind.

#include "json/any_value.h"
#include "json/record.h"
#include "json/result.h"
#include "json/text_reader.h"
#include "json/value_reader.h"
#include "json/writer.h"
