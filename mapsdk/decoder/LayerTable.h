/*
 * Supplies the layer lists as X macros, so a list is data until another file expands it with a
 * macro of its own; LayerMessages.h does so to forward-declare the message classes. The tile table
 * and the variant table are separate: names that decode to FeatureBaseLayer, such as "Water", and
 * their attribute layers stand only in the variant table. The 103 tile rows plus the one repeated
 * row give the 104 built-in registrations. Nothing here ties the lists together, so a new tile
 * layer needs a row in both slot-order lists, and a new message type an entry in the type list,
 * whose position sets its LayerVariant alternative.
 */
#pragma once

// The tile layer table: one row per layer that decodes into a typed slot of
// QuellanTile. Rows of TESK_LAYER_TABLE are in the order of the layer slots;
// TESK_LAYER_CONFIGURATION_ORDER lists the same layers in the order of the
// configuration slots. Each row: (member, "name", message type).
// Each list is an X macro: expand it with a macro of the row's arity.

// clang-format off
#define TESK_LAYER_TABLE(X) \
  X(toll_cost, "TollCost", TollCostLayer) \
  X(road_attribute, "RoadAttribute", RoadAttributeLayer) \
  X(segment_reference, "SegmentReference", SegmentReferenceLayer) \
  X(link_id_mapping, "LinkIdMapping", LinkIdMappingLayer) \
  X(extended_postal_code_pattern, "ExtendedPostalCodePattern", ExtendedPostalCodePatternLayer) \
  X(place_ev_charging_station_attribute, "PlaceEvChargingStationAttribute", PlaceEvChargingStationAttributeLayer) \
  X(traffic_pattern_lookup_layer, "TrafficPatternLookupLayer", TrafficPatternLookupLayer) \
  X(isa_commercial_vehicle_regulation, "IsaCommercialVehicleRegulation", CommercialVehicleRegulationLayer) \
  X(lane, "Lane", LaneLayer) \
  X(segment_adas_attribute, "SegmentAdasAttribute", SegmentAdasAttributeLayer) \
  X(segment_geometry_accuracy, "SegmentGeometryAccuracy", SegmentGeometryAccuracyLayer) \
  X(isa_foreign_segment, "IsaForeignSegment", SegmentLayer) \
  X(junction_sign_asset_style_3x5, "JunctionSignAssetStyle_3x5", FileLayer) \
  X(junction_sign_file_4x3, "JunctionSignFile_4x3", FileLayer) \
  X(place_category_index, "PlaceCategoryIndex", CategoryIndexLayer) \
  X(segment_geometry, "SegmentGeometry", SegmentGeometryLayer) \
  X(isa_segment_attribute, "IsaSegmentAttribute", SegmentAttributeLayer) \
  X(traffic_message_location, "TrafficMessageLocation", TrafficMessageLocationLayer) \
  X(restricted_truck_maneuver, "RestrictedTruckManeuver", TruckManeuverLayer) \
  X(road, "Road", RoadLayer) \
  X(restricted_maneuver, "RestrictedManeuver", ManeuverLayer) \
  X(administrative_border_data, "AdministrativeBorderData", AdministrativeBorderDataLayer) \
  X(segment_toll_structure, "SegmentTollStructure", SegmentTollStructureLayer) \
  X(foreign_lane, "ForeignLane", LaneLayer) \
  X(junction_sign_asset_style_3x4, "JunctionSignAssetStyle_3x4", FileLayer) \
  X(commercial_vehicle_regulation, "CommercialVehicleRegulation", CommercialVehicleRegulationLayer) \
  X(scooter_turn_cost, "ScooterTurnCost", TurnCostLayer) \
  X(landmark, "Landmark", LandmarkLayer) \
  X(special_explication, "SpecialExplication", SpecialExplicationLayer) \
  X(segment_truck_attribute, "SegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X(foreign_variable_speed_sign, "ForeignVariableSpeedSign", VariableSpeedSignLayer) \
  X(road_name_index, "RoadNameIndex", RoadNameIndexLayer) \
  X(isa_segment, "IsaSegment", SegmentLayer) \
  X(landmark_reference, "LandmarkReference", LandmarkReferenceLayer) \
  X(segment_attribute, "SegmentAttribute", SegmentAttributeLayer) \
  X(administrative_unit, "AdministrativeUnit", AdministrativeUnitLayer) \
  X(road_phoneme, "RoadPhoneme", RoadPhonemeLayer) \
  X(foreign_segment, "ForeignSegment", SegmentLayer) \
  X(segment_id_mapping, "SegmentIdMapping", PvqSegmentIdMappingLayer) \
  X(isa_segment_truck_attribute, "IsaSegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X(foreign_segment_geometry, "ForeignSegmentGeometry", SegmentGeometryLayer) \
  X(administrative_unit_index, "AdministrativeUnitIndex", AdministrativeUnitIndexLayer) \
  X(place_info, "PlaceInfo", PlaceInfoLayer) \
  X(transit_geometry, "TransitGeometry", TransitGeometryLayer) \
  X(junction_sign_file_3x4, "JunctionSignFile_3x4", FileLayer) \
  X(traffic_location_index, "TrafficLocationIndex", TrafficLocationIndexLayer) \
  X(place_truck_service_attribute, "PlaceTruckServiceAttribute", PlaceTruckServiceAttributeLayer) \
  X(foreign_segment_truck_attribute, "ForeignSegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X(segment, "Segment", SegmentLayer) \
  X(junction_sign_file_16x9, "JunctionSignFile_16x9", FileLayer) \
  X(road_address_range, "RoadAddressRange", RoadAddressRangeLayer) \
  X(traffic_sign, "TrafficSign", TrafficSignLayer) \
  X(isa_node, "IsaNode", NodeLayer) \
  X(bus_turn_cost, "BusTurnCost", TurnCostLayer) \
  X(foreign_segment_attribute, "ForeignSegmentAttribute", SegmentAttributeLayer) \
  X(foreign_segment_geometry_accuracy, "ForeignSegmentGeometryAccuracy", SegmentGeometryAccuracyLayer) \
  X(road_section, "RoadSection", RoadSectionLayer) \
  X(junction_sign_file_5x3, "JunctionSignFile_5x3", FileLayer) \
  X(traffic_signal, "TrafficSignal", TrafficSignalLayer) \
  X(variable_speed_sign, "VariableSpeedSign", VariableSpeedSignLayer) \
  X(foreign_segment_adas_attribute, "ForeignSegmentAdasAttribute", SegmentAdasAttributeLayer) \
  X(segment_sign_attribute, "SegmentSignAttribute", SegmentSignAttributeLayer) \
  X(address_location, "AddressLocation", AddressLocationLayer) \
  X(warning_segment_attribute, "WarningSegmentAttribute", WarningSegmentAttributeLayer) \
  X(pedestrian_turn_cost, "PedestrianTurnCost", TurnCostLayer) \
  X(permitted_maneuver, "PermittedManeuver", ManeuverLayer) \
  X(road_truck_attribute, "RoadTruckAttribute", RoadTruckAttributeLayer) \
  X(foreign_traffic_sign, "ForeignTrafficSign", TrafficSignLayer) \
  X(node_adas_attribute, "NodeAdasAttribute", NodeAdasAttributeLayer) \
  X(place_attribute, "PlaceAttribute", PlaceAttributeLayer) \
  X(administrative_road_context, "AdministrativeRoadContext", AdministrativeRoadContextLayer) \
  X(inconvenient_maneuver, "InconvenientManeuver", InconvenientManeuverLayer) \
  X(junction_sign_asset_style_4x3, "JunctionSignAssetStyle_4x3", FileLayer) \
  X(extended_postal_code, "ExtendedPostalCode", ExtendedPostalCodeLayer) \
  X(turn_cost, "TurnCost", TurnCostLayer) \
  X(foreign_segment_toll_structure, "ForeignSegmentTollStructure", SegmentTollStructureLayer) \
  X(isa_segment_geometry, "IsaSegmentGeometry", SegmentGeometryLayer) \
  X(place, "Place", PlaceLayer) \
  X(isa_administrative_routing_context, "IsaAdministrativeRoutingContext", AdministrativeRoutingContextLayer) \
  X(place_fueling_station_attribute, "PlaceFuelingStationAttribute", PlaceFuelingStationAttributeLayer) \
  X(junction_view, "JunctionView", JunctionViewLayer) \
  X(height_grid, "HeightGrid", HeightGridLayer) \
  X(junction_sign_asset_style_16x9, "JunctionSignAssetStyle_16x9", FileLayer) \
  X(road_geometry, "RoadGeometry", RoadGeometryLayer) \
  X(place_category, "PlaceCategory", CategoryLayer) \
  X(road_name, "RoadName", RoadNameLayer) \
  X(place_ev_charging_station_port_attribute, "PlaceEvChargingStationPortAttribute", PlaceEvChargingStationPortAttributeLayer) \
  X(segment_traffic_pattern, "SegmentTrafficPattern", SegmentTrafficPatternLayer) \
  X(transit_line, "TransitLine", TransitLineLayer) \
  X(truck_turn_cost, "TruckTurnCost", TurnCostLayer) \
  X(junction_sign_file_3x5, "JunctionSignFile_3x5", FileLayer) \
  X(environmental_zone, "EnvironmentalZone", EnvironmentalZoneLayer) \
  X(junction_sign_asset_style_5x3, "JunctionSignAssetStyle_5x3", FileLayer) \
  X(place_name_index, "PlaceNameIndex", PlaceNameIndexLayer) \
  X(place_category_name_index, "PlaceCategoryNameIndex", CategoryNameIndexLayer) \
  X(isa_foreign_segment_geometry, "IsaForeignSegmentGeometry", SegmentGeometryLayer) \
  X(node, "Node", NodeLayer) \
  X(administrative_routing_context, "AdministrativeRoutingContext", AdministrativeRoutingContextLayer) \
  X(segment_connection, "SegmentConnection", SegmentConnectionLayer) \
  X(long_truck_turn_cost, "LongTruckTurnCost", LongTruckTurnCostLayer) \
  X(segment_overtake_attribute, "SegmentOvertakeAttribute", SegmentOvertakeAttributeLayer) \
  X(foreign_segment_overtake_attribute, "ForeignSegmentOvertakeAttribute", SegmentOvertakeAttributeLayer) \
  X(foreign_traffic_signal, "ForeignTrafficSignal", TrafficSignalLayer)

// Rows carry only the member, so an expansion that needs the layer's name or message type has to
// take it from TESK_LAYER_TABLE, and the member spelling is the sole link between the two. Both
// lists hold the same 103 members, each once, and must stay that way: a member added to or dropped
// from one alone leaves a layer slot without its configuration slot, or the reverse. Positions do
// not correspond, so never pair rows by index: toll_cost is row 1 of the layer table but row 82
// here, while row 1 here, foreign_segment_overtake_attribute, is row 102 there.
#define TESK_LAYER_CONFIGURATION_ORDER(X) \
  X(foreign_segment_overtake_attribute) \
  X(road_name_index) \
  X(segment_traffic_pattern) \
  X(foreign_segment_toll_structure) \
  X(inconvenient_maneuver) \
  X(permitted_maneuver) \
  X(isa_segment) \
  X(isa_segment_truck_attribute) \
  X(segment_sign_attribute) \
  X(road_name) \
  X(foreign_segment) \
  X(junction_sign_asset_style_5x3) \
  X(segment_overtake_attribute) \
  X(isa_foreign_segment) \
  X(place_truck_service_attribute) \
  X(traffic_location_index) \
  X(place_category) \
  X(foreign_segment_adas_attribute) \
  X(junction_sign_file_3x4) \
  X(variable_speed_sign) \
  X(bus_turn_cost) \
  X(place_name_index) \
  X(isa_node) \
  X(segment_toll_structure) \
  X(extended_postal_code) \
  X(foreign_segment_attribute) \
  X(segment) \
  X(extended_postal_code_pattern) \
  X(truck_turn_cost) \
  X(place_fueling_station_attribute) \
  X(road) \
  X(road_section) \
  X(road_phoneme) \
  X(segment_geometry) \
  X(administrative_road_context) \
  X(link_id_mapping) \
  X(scooter_turn_cost) \
  X(place_info) \
  X(foreign_lane) \
  X(segment_reference) \
  X(traffic_sign) \
  X(junction_sign_file_5x3) \
  X(foreign_traffic_sign) \
  X(place) \
  X(place_attribute) \
  X(foreign_variable_speed_sign) \
  X(place_category_index) \
  X(lane) \
  X(administrative_routing_context) \
  X(segment_truck_attribute) \
  X(restricted_truck_maneuver) \
  X(place_ev_charging_station_port_attribute) \
  X(isa_commercial_vehicle_regulation) \
  X(turn_cost) \
  X(node_adas_attribute) \
  X(landmark_reference) \
  X(segment_geometry_accuracy) \
  X(transit_line) \
  X(height_grid) \
  X(special_explication) \
  X(warning_segment_attribute) \
  X(junction_view) \
  X(traffic_signal) \
  X(junction_sign_file_16x9) \
  X(place_ev_charging_station_attribute) \
  X(isa_administrative_routing_context) \
  X(traffic_pattern_lookup_layer) \
  X(traffic_message_location) \
  X(administrative_unit_index) \
  X(administrative_unit) \
  X(isa_segment_geometry) \
  X(administrative_border_data) \
  X(commercial_vehicle_regulation) \
  X(junction_sign_asset_style_16x9) \
  X(junction_sign_file_3x5) \
  X(segment_adas_attribute) \
  X(junction_sign_file_4x3) \
  X(isa_foreign_segment_geometry) \
  X(node) \
  X(landmark) \
  X(junction_sign_asset_style_3x5) \
  X(toll_cost) \
  X(foreign_segment_geometry_accuracy) \
  X(address_location) \
  X(junction_sign_asset_style_4x3) \
  X(restricted_maneuver) \
  X(segment_id_mapping) \
  X(road_geometry) \
  X(transit_geometry) \
  X(foreign_segment_geometry) \
  X(isa_segment_attribute) \
  X(long_truck_turn_cost) \
  X(pedestrian_turn_cost) \
  X(foreign_segment_truck_attribute) \
  X(foreign_traffic_signal) \
  X(junction_sign_asset_style_3x4) \
  X(road_truck_attribute) \
  X(segment_connection) \
  X(road_attribute) \
  X(road_address_range) \
  X(place_category_name_index) \
  X(environmental_zone) \
  X(segment_attribute)

// Names registered a second time with the same decoder and checker.
#define TESK_LAYER_REPEATED(X) \
  X(height_grid, "HeightGrid", HeightGridLayer)

// The variant decoder table, already in byte order of the names: (name,
// message type). "Building", "BuildingAttribute" and "HeightGrid" stand twice.
#define TESK_VARIANT_TABLE(X) \
  X("AddressLocation", AddressLocationLayer) \
  X("AdministrativeBorder", FeatureBaseLayer) \
  X("AdministrativeBorderAttribute", AdministrativeBorderAttributeLayer) \
  X("AdministrativeBorderData", AdministrativeBorderDataLayer) \
  X("AdministrativeLabel", FeatureBaseLayer) \
  X("AdministrativeLabelAttribute", AdministrativeLabelAttributeLayer) \
  X("AdministrativeRoadContext", AdministrativeRoadContextLayer) \
  X("AdministrativeRoutingContext", AdministrativeRoutingContextLayer) \
  X("AdministrativeUnit", AdministrativeUnitLayer) \
  X("AdministrativeUnitIndex", AdministrativeUnitIndexLayer) \
  X("Annotation", FeatureBaseLayer) \
  X("AnnotationAttribute", AnnotationAttributeLayer) \
  X("Building", FeatureBaseLayer) \
  X("Building", FeatureBaseLayer) \
  X("BuildingAttribute", BuildingAttributeLayer) \
  X("BuildingAttribute", BuildingAttributeLayer) \
  X("BuildingLabel", FeatureBaseLayer) \
  X("BuildingLabelAttribute", BuildingLabelAttributeLayer) \
  X("BusTurnCost", TurnCostLayer) \
  X("Cartography", FeatureBaseLayer) \
  X("CartographyAttribute", CartographyAttributeLayer) \
  X("CartographyLabel", FeatureBaseLayer) \
  X("CartographyLabelAttribute", CartographyLabelAttributeLayer) \
  X("CommercialVehicleRegulation", CommercialVehicleRegulationLayer) \
  X("EnvironmentalZone", EnvironmentalZoneLayer) \
  X("ExtendedPostalCode", ExtendedPostalCodeLayer) \
  X("ExtendedPostalCodePattern", ExtendedPostalCodePatternLayer) \
  X("ForeignLane", LaneLayer) \
  X("ForeignSegment", SegmentLayer) \
  X("ForeignSegmentAdasAttribute", SegmentAdasAttributeLayer) \
  X("ForeignSegmentAttribute", SegmentAttributeLayer) \
  X("ForeignSegmentGeometry", SegmentGeometryLayer) \
  X("ForeignSegmentGeometryAccuracy", SegmentGeometryAccuracyLayer) \
  X("ForeignSegmentOvertakeAttribute", SegmentOvertakeAttributeLayer) \
  X("ForeignSegmentTollStructure", SegmentTollStructureLayer) \
  X("ForeignSegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X("ForeignTrafficSign", TrafficSignLayer) \
  X("ForeignTrafficSignal", TrafficSignalLayer) \
  X("ForeignVariableSpeedSign", VariableSpeedSignLayer) \
  X("HeightGrid", HeightGridLayer) \
  X("HeightGrid", HeightGridLayer) \
  X("InconvenientManeuver", InconvenientManeuverLayer) \
  X("IsaAdministrativeRoutingContext", AdministrativeRoutingContextLayer) \
  X("IsaCommercialVehicleRegulation", CommercialVehicleRegulationLayer) \
  X("IsaForeignSegment", SegmentLayer) \
  X("IsaForeignSegmentGeometry", SegmentGeometryLayer) \
  X("IsaNode", NodeLayer) \
  X("IsaSegment", SegmentLayer) \
  X("IsaSegmentAttribute", SegmentAttributeLayer) \
  X("IsaSegmentGeometry", SegmentGeometryLayer) \
  X("IsaSegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X("JunctionSignAssetStyle_16x9", FileLayer) \
  X("JunctionSignAssetStyle_3x4", FileLayer) \
  X("JunctionSignAssetStyle_3x5", FileLayer) \
  X("JunctionSignAssetStyle_4x3", FileLayer) \
  X("JunctionSignAssetStyle_5x3", FileLayer) \
  X("JunctionSignFile_16x9", FileLayer) \
  X("JunctionSignFile_3x4", FileLayer) \
  X("JunctionSignFile_3x5", FileLayer) \
  X("JunctionSignFile_4x3", FileLayer) \
  X("JunctionSignFile_5x3", FileLayer) \
  X("JunctionView", JunctionViewLayer) \
  X("LandLabel", FeatureBaseLayer) \
  X("LandLabelAttribute", LandLabelAttributeLayer) \
  X("Landmark", LandmarkLayer) \
  X("LandmarkReference", LandmarkReferenceLayer) \
  X("Lane", LaneLayer) \
  X("LinkIdMapping", LinkIdMappingLayer) \
  X("LongTruckTurnCost", LongTruckTurnCostLayer) \
  X("Node", NodeLayer) \
  X("NodeAdasAttribute", NodeAdasAttributeLayer) \
  X("PedestrianTurnCost", TurnCostLayer) \
  X("PermittedManeuver", ManeuverLayer) \
  X("Place", PlaceLayer) \
  X("PlaceAttribute", PlaceAttributeLayer) \
  X("PlaceCategory", CategoryLayer) \
  X("PlaceCategoryIndex", CategoryIndexLayer) \
  X("PlaceCategoryNameIndex", CategoryNameIndexLayer) \
  X("PlaceEvChargingStationAttribute", PlaceEvChargingStationAttributeLayer) \
  X("PlaceEvChargingStationPortAttribute", PlaceEvChargingStationPortAttributeLayer) \
  X("PlaceFuelingStationAttribute", PlaceFuelingStationAttributeLayer) \
  X("PlaceInfo", PlaceInfoLayer) \
  X("PlaceNameIndex", PlaceNameIndexLayer) \
  X("PlaceTruckServiceAttribute", PlaceTruckServiceAttributeLayer) \
  X("Railroad", FeatureBaseLayer) \
  X("RailroadAttribute", RailroadAttributeLayer) \
  X("RestrictedManeuver", ManeuverLayer) \
  X("RestrictedTruckManeuver", TruckManeuverLayer) \
  X("Road", RoadLayer) \
  X("RoadAddressRange", RoadAddressRangeLayer) \
  X("RoadAttribute", RoadAttributeLayer) \
  X("RoadGeometry", RoadGeometryLayer) \
  X("RoadName", RoadNameLayer) \
  X("RoadNameIndex", RoadNameIndexLayer) \
  X("RoadPhoneme", RoadPhonemeLayer) \
  X("RoadSection", RoadSectionLayer) \
  X("RoadTruckAttribute", RoadTruckAttributeLayer) \
  X("SafetyCamera", FeatureBaseLayer) \
  X("SafetyCameraAttribute", SafetyCameraAttributeLayer) \
  X("ScooterTurnCost", TurnCostLayer) \
  X("Segment", SegmentLayer) \
  X("SegmentAdasAttribute", SegmentAdasAttributeLayer) \
  X("SegmentAttribute", SegmentAttributeLayer) \
  X("SegmentConnection", SegmentConnectionLayer) \
  X("SegmentGeometry", SegmentGeometryLayer) \
  X("SegmentGeometryAccuracy", SegmentGeometryAccuracyLayer) \
  X("SegmentIdMapping", PvqSegmentIdMappingLayer) \
  X("SegmentOvertakeAttribute", SegmentOvertakeAttributeLayer) \
  X("SegmentReference", SegmentReferenceLayer) \
  X("SegmentSignAttribute", SegmentSignAttributeLayer) \
  X("SegmentTollStructure", SegmentTollStructureLayer) \
  X("SegmentTrafficPattern", SegmentTrafficPatternLayer) \
  X("SegmentTruckAttribute", SegmentTruckAttributeLayer) \
  X("SpecialExplication", SpecialExplicationLayer) \
  X("TollCost", TollCostLayer) \
  X("TrafficLocationIndex", TrafficLocationIndexLayer) \
  X("TrafficMessageLocation", TrafficMessageLocationLayer) \
  X("TrafficPatternLookupLayer", TrafficPatternLookupLayer) \
  X("TrafficSign", TrafficSignLayer) \
  X("TrafficSignal", TrafficSignalLayer) \
  X("TransitGeometry", TransitGeometryLayer) \
  X("TransitLine", TransitLineLayer) \
  X("TruckTurnCost", TurnCostLayer) \
  X("TurnCost", TurnCostLayer) \
  X("VariableSpeedSign", VariableSpeedSignLayer) \
  X("WarningSegmentAttribute", WarningSegmentAttributeLayer) \
  X("Water", FeatureBaseLayer) \
  X("WaterAttribute", WaterAttributeLayer) \
  X("WaterLabel", FeatureBaseLayer) \
  X("WaterLabelAttribute", WaterLabelAttributeLayer)

// Every layer message type, in the order of the typed alternatives of
// LayerVariant (alternative 2 first).
#define TESK_LAYER_MESSAGE_TYPES(X) \
  X(AddressLocationLayer) \
  X(AdministrativeBorderAttributeLayer) \
  X(AdministrativeBorderDataLayer) \
  X(AdministrativeLabelAttributeLayer) \
  X(AdministrativeRoadContextLayer) \
  X(AdministrativeRoutingContextLayer) \
  X(AdministrativeUnitIndexLayer) \
  X(AdministrativeUnitLayer) \
  X(AnnotationAttributeLayer) \
  X(BuildingAttributeLayer) \
  X(BuildingLabelAttributeLayer) \
  X(CartographyAttributeLayer) \
  X(CartographyLabelAttributeLayer) \
  X(CategoryIndexLayer) \
  X(CategoryLayer) \
  X(CategoryNameIndexLayer) \
  X(CommercialVehicleRegulationLayer) \
  X(EnvironmentalZoneLayer) \
  X(ExtendedPostalCodeLayer) \
  X(ExtendedPostalCodePatternLayer) \
  X(FeatureBaseLayer) \
  X(FileLayer) \
  X(HeightGridLayer) \
  X(PvqSegmentIdMappingLayer) \
  X(InconvenientManeuverLayer) \
  X(JunctionViewLayer) \
  X(LandLabelAttributeLayer) \
  X(LandmarkLayer) \
  X(LandmarkReferenceLayer) \
  X(LaneLayer) \
  X(LinkIdMappingLayer) \
  X(LongTruckTurnCostLayer) \
  X(ManeuverLayer) \
  X(NodeAdasAttributeLayer) \
  X(NodeLayer) \
  X(PlaceAttributeLayer) \
  X(PlaceEvChargingStationAttributeLayer) \
  X(PlaceEvChargingStationPortAttributeLayer) \
  X(PlaceFuelingStationAttributeLayer) \
  X(PlaceInfoLayer) \
  X(PlaceLayer) \
  X(PlaceNameIndexLayer) \
  X(PlaceTruckServiceAttributeLayer) \
  X(RailroadAttributeLayer) \
  X(RoadAddressRangeLayer) \
  X(RoadAttributeLayer) \
  X(RoadGeometryLayer) \
  X(RoadLayer) \
  X(RoadNameIndexLayer) \
  X(RoadNameLayer) \
  X(RoadPhonemeLayer) \
  X(RoadSectionLayer) \
  X(RoadTruckAttributeLayer) \
  X(SafetyCameraAttributeLayer) \
  X(SegmentAdasAttributeLayer) \
  X(SegmentAttributeLayer) \
  X(SegmentConnectionLayer) \
  X(SegmentGeometryAccuracyLayer) \
  X(SegmentGeometryLayer) \
  X(SegmentLayer) \
  X(SegmentOvertakeAttributeLayer) \
  X(SegmentReferenceLayer) \
  X(SegmentSignAttributeLayer) \
  X(SegmentTollStructureLayer) \
  X(SegmentTrafficPatternLayer) \
  X(SegmentTruckAttributeLayer) \
  X(SpecialExplicationLayer) \
  X(TollCostLayer) \
  X(TrafficLocationIndexLayer) \
  X(TrafficMessageLocationLayer) \
  X(TrafficPatternLookupLayer) \
  X(TrafficSignLayer) \
  X(TrafficSignalLayer) \
  X(TransitGeometryLayer) \
  X(TransitLineLayer) \
  X(TruckManeuverLayer) \
  X(TurnCostLayer) \
  X(VariableSpeedSignLayer) \
  X(WarningSegmentAttributeLayer) \
  X(WaterAttributeLayer) \
  X(WaterLabelAttributeLayer)
// clang-format on
