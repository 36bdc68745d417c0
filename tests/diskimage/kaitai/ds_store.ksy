meta:
  id: ds_store
  title: Finder folder settings (.DS_Store)
  file-extension: DS_Store
  endian: be
doc: |
  The Finder's per-folder settings file: a buddy-allocated store whose "DSDB" directory entry
  names the master block of a B-tree of records, each keyed by a file name and a four-character
  structure code. Written here from the publicly documented layout, to read back the files our
  own writer makes with a parser that shares no code with it.
seq:
  - id: alignment
    contents: [0, 0, 0, 1]
  - id: header
    type: allocator_header
instances:
  allocator:
    pos: header.ofs_info_block + 4
    size: header.len_info_block
    type: allocator_info
types:
  allocator_header:
    seq:
      - id: magic
        contents: Bud1
      - id: ofs_info_block
        type: u4
      - id: len_info_block
        type: u4
      - id: ofs_info_block_copy
        type: u4
        valid: ofs_info_block
      - id: unused
        size: 16
  allocator_info:
    seq:
      - id: num_blocks
        type: u4
      - id: unknown
        type: u4
      - id: block_addresses
        type: block_address
        repeat: expr
        repeat-expr: (num_blocks + 255) / 256 * 256
      - id: num_directories
        type: u4
      - id: directories
        type: directory_entry
        repeat: expr
        repeat-expr: num_directories
      - id: free_lists
        type: free_list
        repeat: expr
        repeat-expr: 32
  block_address:
    seq:
      - id: raw
        type: u4
    instances:
      offset:
        value: (raw & 0xffffffe0) + 4
      size:
        value: 1 << (raw & 0x1f)
  directory_entry:
    seq:
      - id: len_name
        type: u1
      - id: name
        type: str
        size: len_name
        encoding: ASCII
      - id: block_id
        type: u4
    instances:
      master:
        io: _root._io
        pos: _parent.block_addresses[block_id].offset
        type: master_block
  free_list:
    seq:
      - id: count
        type: u4
      - id: offsets
        type: u4
        repeat: expr
        repeat-expr: count
  master_block:
    seq:
      - id: root_block_id
        type: u4
      - id: num_internal_levels
        type: u4
      - id: num_records
        type: u4
      - id: num_nodes
        type: u4
      - id: page_size
        type: u4
    instances:
      root:
        io: _root._io
        pos: _root.allocator.block_addresses[root_block_id].offset
        type: node
  node:
    seq:
      - id: rightmost_child_id
        type: u4
      - id: count
        type: u4
      - id: entries
        type: node_entry(rightmost_child_id != 0)
        repeat: expr
        repeat-expr: count
    instances:
      rightmost_child:
        io: _root._io
        pos: _root.allocator.block_addresses[rightmost_child_id].offset
        type: node
        if: rightmost_child_id != 0
  node_entry:
    params:
      - id: internal
        type: bool
    seq:
      - id: child_id
        type: u4
        if: internal
      - id: record
        type: record
    instances:
      child:
        io: _root._io
        pos: _root.allocator.block_addresses[child_id].offset
        type: node
        if: internal
  record:
    seq:
      - id: file_name
        type: ustr
      - id: code
        type: str
        size: 4
        encoding: ASCII
      - id: data_type
        type: str
        size: 4
        encoding: ASCII
      - id: value
        type:
          switch-on: data_type
          cases:
            '"long"': u4
            '"shor"': u4
            '"bool"': u1
            '"blob"': blob
            '"type"': four_cc
            '"ustr"': ustr
            '"comp"': u8
            '"dutc"': u8
  ustr:
    seq:
      - id: len_chars
        type: u4
      - id: text
        type: str
        size: len_chars * 2
        encoding: UTF-16BE
  blob:
    seq:
      - id: len_data
        type: u4
      - id: data
        size: len_data
  four_cc:
    seq:
      - id: text
        type: str
        size: 4
        encoding: ASCII
